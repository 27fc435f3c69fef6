#include "desktop/ui/images.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QImageReader>
#include <QThreadPool>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

#include "desktop/ui/decode_limit.hpp"

namespace parvisel::ui {

namespace {
constexpr std::size_t kPictureLimit = 512;
// A file anyone may rewrite (a handed picture, a cached avatar) must not make the window exhaust memory:
// a format that cannot decode at the drawn size is decoded whole only up to this many bytes of pixels,
// and no picture may take more than kDecoderLimitMb however it is decoded.
constexpr qint64 kWholeDecodeBytes = qint64(32) << 20;
constexpr int kDecoderLimitMb = 64;

// The file opened for reading only when it is a regular file, without waiting on a FIFO or a device
// swapped in under its name.
std::unique_ptr<QFile> open_regular(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st{};
  auto file = std::make_unique<QFile>();
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      !file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return nullptr;
  }
  return file;
}

// The picture decoded at device_size; null when the file is not a picture, or when decoding it would
// take more memory than a drawn picture needs.
QImage decode(const std::filesystem::path& path, QSize device_size) {
  auto file = open_regular(path);
  if (!file) return {};
  QImageReader reader(file.get());
  reader.setAutoTransform(true);
  const QSize whole = reader.size();
  if (!whole.isValid() || whole.isEmpty()) return {};
  if (!reader.supportsOption(QImageIOHandler::ScaledSize) &&
      qint64(whole.width()) * whole.height() * 4 > kWholeDecodeBytes) {
    return {};
  }
  reader.setScaledSize(device_size);
  QImage image;
  {
    // Qt checks what each format's reader really allocates, which may be the whole picture or a fraction.
    const DecodeLimit limit(kDecoderLimitMb);
    image = reader.read();
  }
  if (!image.isNull()) image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  return image;
}
}  // namespace

const ImageStore::Header& ImageStore::header(const std::filesystem::path& path) {
  struct stat st{};
  Stamp stamp{};
  if (::stat(path.c_str(), &st) == 0) {
    stamp = {true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
             static_cast<std::int64_t>(st.st_size), static_cast<std::int64_t>(st.st_mtime)};
  }
  auto it = sizes_.find(path.native());
  if (it != sizes_.end() && it->second.stamp == stamp) return it->second;
  Header fresh{stamp, QSizeF(), ++versions_};
  if (std::get<0>(stamp)) {
    if (auto file = open_regular(path)) {
      QImageReader reader(file.get());
      QSize size = reader.size();
      if (size.isValid() && !size.isEmpty()) fresh.size = QSizeF(size);
    }
  }
  return sizes_.insert_or_assign(path.native(), fresh).first->second;
}

QSizeF ImageStore::intrinsic(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  return header(path).size;
}

bool ImageStore::failed(const std::filesystem::path& path) { return intrinsic(path).isEmpty(); }

const QImage* ImageStore::picture(const std::filesystem::path& path, QSize device_size) {
  if (device_size.isEmpty()) return nullptr;
  std::unique_lock lock(mutex_);
  const Header& info = header(path);
  if (info.size.isEmpty()) return nullptr;
  Key key{path.native(), info.version, device_size.width(), device_size.height()};
  if (auto it = pictures_.find(key); it != pictures_.end()) {
    return it->second.done && !it->second.image.isNull() ? &it->second.image : nullptr;
  }
  if (pictures_.size() >= kPictureLimit) {
    // Drop finished pictures; ones in flight keep their slot.
    std::erase_if(pictures_, [](const auto& entry) { return entry.second.done; });
  }
  pictures_.emplace(key, Decoded{});
  ++in_flight_;
  lock.unlock();
  QThreadPool::globalInstance()->start([this, key, file = path, device_size] {
    QImage image = decode(file, device_size);
    {
      std::lock_guard guard(mutex_);
      auto& slot = pictures_[key];
      slot.image = std::move(image);
      slot.done = true;
      --in_flight_;
    }
    idle_.notify_all();
    if (auto* app = QCoreApplication::instance()) {
      QMetaObject::invokeMethod(
          app,
          [this] {
            if (ready_) ready_();
          },
          Qt::QueuedConnection);
    }
  });
  return nullptr;
}

void ImageStore::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return in_flight_ == 0; });
}

void ImageStore::clear() {
  wait_idle();
  std::lock_guard lock(mutex_);
  sizes_.clear();
  pictures_.clear();
}

ImageStore& image_store() {
  static ImageStore* store = new ImageStore;  // outlives the worker threads at exit
  return *store;
}

}  // namespace parvisel::ui
