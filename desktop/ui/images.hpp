#pragma once
// Pictures from files: sizes read from the header, pixels decoded on a worker thread at the size they
// are drawn, kept in a bounded cache. A file that is replaced or appears later is read afresh (cached
// avatars are rewritten under the same name). Main thread only, except the decoding itself.
#include <QImage>
#include <QSize>
#include <QSizeF>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <tuple>

namespace parvisel::ui {

class ImageStore {
 public:
  // The picture's own size in pixels; empty when the file cannot be read as a picture.
  QSizeF intrinsic(const std::filesystem::path& path);
  // The decoded picture scaled to device_size, or nullptr while it is being decoded or when the file is
  // unreadable (failed() tells which). Asking starts the decode.
  const QImage* picture(const std::filesystem::path& path, QSize device_size);
  bool failed(const std::filesystem::path& path);
  // Called on the main thread whenever a decode finished (windows redraw).
  void on_ready(std::function<void()> callback) { ready_ = std::move(callback); }
  // Blocks until no decode is in flight.
  void wait_idle();
  void clear();

 private:
  // What identifies one version of a file: device, inode, size and modification time (none when missing).
  using Stamp = std::tuple<bool, std::uint64_t, std::uint64_t, std::int64_t, std::int64_t>;
  struct Header {
    Stamp stamp;
    QSizeF size;
    std::uint64_t version = 0;
  };
  // The file's current header entry, read again when the file changed. Needs mutex_.
  const Header& header(const std::filesystem::path& path);

  using Key = std::tuple<std::string, std::uint64_t, int, int>;  // path, version, device size
  struct Decoded {
    QImage image;
    bool done = false;
  };
  std::mutex mutex_;
  std::condition_variable idle_;
  int in_flight_ = 0;
  std::uint64_t versions_ = 0;
  std::map<std::string, Header> sizes_;
  std::map<Key, Decoded> pictures_;
  std::function<void()> ready_;
};

ImageStore& image_store();

}  // namespace parvisel::ui
