/*
 * Reads a file as text for a change and does the literal replacement. The two readers differ only
 * in how they open the file, by path or by name inside an open folder; both then hand the
 * descriptor to read_opened, which checks and closes it. A file that does not exist is an empty
 * optional rather than an error, which lets apply_write tell creating from changing.
 */
#include "core/tools/change_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/util/fs.hpp"
#include "core/util/syserr.hpp"
#include "core/util/text.hpp"

namespace parvisel::tools {

std::string replace_every(std::string_view text, std::string_view old, std::string_view replacement) {
  // Empty text is found at every position without moving from forward, so the loop would not end.
  if (old.empty()) return std::string(text);
  std::string out;
  size_t from = 0;
  // The search resumes behind each match and does not look into the replacement: "aa" to "b" turns
  // "aaa" into "ba".
  for (size_t at; (at = text.find(old, from)) != std::string_view::npos; from = at + old.size()) {
    out.append(text.substr(from, at - from));
    out.append(replacement);
  }
  out.append(text.substr(from));
  return out;
}

namespace {

// The text of the open file fd, which it closes.
Result<std::optional<std::string>> read_opened(int fd) {
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  };
  Closer closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return fail(last_os_error());
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("that is not a file");
  const std::string too_large = "that file is too large to change here";
  if (static_cast<unsigned long long>(st.st_size) > kChangeLimit) return fail(too_large);

  // The file may grow while it is read: never read more than one block past the limit.
  std::string bytes;
  char buf[65536];
  // A size equal to the limit still reads on, so that growth past it is noticed below.
  while (bytes.size() <= kChangeLimit) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<size_t>(n));
  }
  if (bytes.size() > kChangeLimit) return fail(too_large);
  // A zero byte is valid UTF-8, hence its own test.
  if (bytes.find('\0') != std::string::npos || !text::valid_utf8(bytes))
    return fail("that file is not text; it is not changed here");
  return std::optional<std::string>(std::move(bytes));
}

}  // namespace

Result<std::optional<std::string>> read_for_change(const std::filesystem::path& path) {
  // Made real when it was resolved: a link on its way now was put there since.
  auto fd = fs::open_real(path, O_RDONLY | O_NONBLOCK);
  if (!fd) {
    if (fd.error() == ENOENT) return std::optional<std::string>();
    return fail(os_error_text(fd.error()));
  }
  // Releasing passes ownership on, so the descriptor is closed once.
  return read_opened(fd->release());
}

Result<std::optional<std::string>> read_for_change_at(int dir, const std::string& name) {
  // Without O_NONBLOCK, opening a named pipe with no writer would hang before read_opened could
  // turn it down.
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(last_os_error());
  }
  return read_opened(fd);
}

}  // namespace parvisel::tools
