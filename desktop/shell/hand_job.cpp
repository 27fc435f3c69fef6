// The hand-over job and the private paste folder.
#include "desktop/shell/hand_job.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <utility>

#include "core/util/fs.hpp"
#include "core/util/syserr.hpp"
#include "core/util/thread.hpp"

namespace parvisel::shell {

namespace {

namespace stdfs = std::filesystem;

constexpr unsigned kMaxNumber = 1000;  // names tried for one picture before giving up

bool private_folder(const stdfs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

std::string picture_name(const std::string& clock, std::size_t position, unsigned n, const std::string& extension) {
  std::string name = "Pasted image " + clock;
  if (position > 0) name += "-" + std::to_string(position);
  if (n > 1) name += " " + std::to_string(n);
  return name + "." + extension;
}

// Writes one picture into a fresh file of the paste folder (created exclusively, so two pastes in the same
// second never share one); its path, or the failure text.
Result<stdfs::path> write_picture(const stdfs::path& folder, const PastePicture& picture, std::size_t position,
                                  const std::string& clock) {
  const std::string first = picture_name(clock, position, 1, picture.extension);
  const std::string bytes = picture.bytes ? picture.bytes() : std::string();
  if (bytes.empty()) return fail(first + ": the picture could not be read from the clipboard");
  for (unsigned n = 1; n <= kMaxNumber; ++n) {
    stdfs::path path = folder / picture_name(clock, position, n, picture.extension);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return fail(first + ": could not be saved (" + last_os_error() + ")");
    Status written = fs::write_all(fd, bytes);
    if (::close(fd) != 0 && written) written = fail(last_os_error());
    if (!written) {
      ::unlink(path.c_str());
      return fail(first + ": could not be saved (" + written.error() + ")");
    }
    return path;
  }
  return fail(first + ": could not be saved (too many pictures of that second)");
}

// A thread entry point: it owns its inputs for as long as it runs.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void hand_job(chan::Sender<handed::Batch> out, HandOrder order, Wake wake) {
  (void)out.send(hand_now(std::move(order)));  // dropped when the window has gone
  if (wake) wake();
}

}  // namespace

HandOrder order_at(const std::tm& local) {
  char stamp[32];
  char clock[32];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  std::snprintf(clock, sizeof clock, "%02d.%02d.%02d", local.tm_hour, local.tm_min, local.tm_sec);
  HandOrder order;
  order.stamp = stamp;
  order.clock = clock;
  return order;
}

Result<stdfs::path> paste_folder() {
  static std::mutex mutex;
  static std::optional<stdfs::path> made;
  std::lock_guard lock(mutex);
  if (made && private_folder(*made)) return *made;
  std::error_code ec;
  const stdfs::path temp = stdfs::temp_directory_path(ec);
  if (ec) return fail("no temporary folder: " + ec.message());
  std::string pattern = (temp / "parvisel-paste-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return fail(last_os_error());  // mkdtemp makes it 0700
  made = stdfs::path(pattern);
  return *made;
}

handed::Batch hand_now(HandOrder order) {
  std::vector<std::string> unsaved;
  std::vector<stdfs::path> pictures;
  if (!order.pictures.empty()) {
    auto folder = paste_folder();
    for (std::size_t i = 0; i < order.pictures.size(); ++i) {
      if (!folder) {
        unsaved.push_back("a pasted picture could not be saved (" + folder.error() + ")");
        continue;
      }
      if (auto path = write_picture(*folder, order.pictures[i], i, order.clock)) {
        pictures.push_back(std::move(*path));
      } else {
        unsaved.push_back(std::move(path.error()));
      }
    }
  }
  std::vector<stdfs::path> sources = pictures;
  sources.insert(sources.end(), order.files.begin(), order.files.end());
  handed::Batch batch = handed::hand(sources, order.stamp);
  // Only the files this job wrote: whatever else lies in the folder is not ours to remove.
  for (const stdfs::path& picture : pictures) ::unlink(picture.c_str());
  batch.errors.insert(batch.errors.begin(), unsaved.begin(), unsaved.end());
  return batch;
}

chan::Receiver<handed::Batch> start_hand(HandOrder order, Wake wake) {
  auto [tx, rx] = chan::channel<handed::Batch>();
  start_detached(hand_job, std::move(tx), std::move(order), std::move(wake));
  return std::move(rx);
}

}  // namespace parvisel::shell
