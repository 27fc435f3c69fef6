#include "core/util/fs.hpp"

#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/util/syserr.hpp"
#include "core/util/text.hpp"

namespace parvisel::fs {

namespace {

std::atomic<unsigned long> temp_counter{0};

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Opened open_folder(const stdfs::path& dir) {
  const int fd = ::open(dir.c_str(), FOLDER_FLAGS);
  if (fd < 0) return std::unexpected(errno);
  return Fd(fd);
}

Opened open_below(int from, std::span<const std::string> names, const Walk& how) {
  constexpr int flags = FOLDER_FLAGS | O_NOFOLLOW;
  if (names.empty()) {
    const int fd = ::openat(from, ".", flags);
    if (fd < 0) return std::unexpected(errno);
    return Fd(fd);
  }
  Fd dir;
  int at = from;
  for (const std::string& name : names) {
    if (!plain_name(name)) return std::unexpected(EINVAL);
    int fd = ::openat(at, name.c_str(), flags);
    if (fd < 0 && errno == ENOENT && how.create) {
      if (::mkdirat(at, name.c_str(), how.mode) != 0 && errno != EEXIST) return std::unexpected(errno);
      fd = ::openat(at, name.c_str(), flags);
    }
    if (fd < 0) return std::unexpected(errno);
    dir = Fd(fd);
    at = fd;
  }
  return dir;
}

Opened open_inside(const stdfs::path& root, const stdfs::path& dir, const Walk& how) {
  if (!is_within(dir, root)) return std::unexpected(EINVAL);
  std::ptrdiff_t skip = 0;
  for (const auto& part : root) skip += part.empty() ? 0 : 1;  // not a trailing "/"
  std::vector<std::string> names;
  for (auto it = std::next(dir.begin(), skip); it != dir.end(); ++it)
    if (!it->empty()) names.push_back(it->native());
  auto start = open_folder(root);
  if (!start || names.empty()) return start;
  return open_below(start->get(), names, how);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) return fail(os_error_text(EIO));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

stdfs::path temp_beside(const stdfs::path& target) {
  std::string suffix = "." + std::to_string(::getpid()) + "-" + std::to_string(++temp_counter) + ".tmp";
  std::string name = "." + target.filename().string();
  constexpr size_t max_name = NAME_MAX;
  if (name.size() + suffix.size() > max_name) name.resize(max_name - suffix.size());
  return target.parent_path() / (name + suffix);
}

stdfs::path replacement_temp(const stdfs::path& parent, const std::string& name) {
  const std::string suffix = ".parvisel-" + std::to_string(::getpid());
  const std::string shown = text::lossy_utf8(name);
  const size_t room = NAME_MAX - 1 - suffix.size();
  return parent / ("." + std::string(text::cut_at_char_boundary(shown, room)) + suffix);
}

Status write_atomic_at(int dir, const std::string& name, const Fill& fill, const AtomicWrite& how) {
  const std::string temp = (how.temp.empty() ? temp_beside(name) : how.temp).filename().native();
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, temp.c_str(), flags, how.mode);
  if (fd < 0 && errno == EEXIST && !how.temp.empty() && how.stale == AtomicWrite::Stale::Replace) {
    // A temporary left by an earlier failed save: replace it rather than write through it.
    if (::unlinkat(dir, temp.c_str(), 0) != 0 && errno != ENOENT) return fail(last_os_error());
    fd = ::openat(dir, temp.c_str(), flags, how.mode);
  }
  if (fd < 0) return fail(last_os_error());

  auto abandon = [&](std::string message) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir, temp.c_str(), 0);
    return fail(std::move(message));
  };
  if (auto filled = fill(fd); !filled) return abandon(filled.error());
  if (how.sync && ::fsync(fd) != 0) return abandon(last_os_error());
  const int closing = std::exchange(fd, -1);
  if (::close(closing) != 0) return abandon(last_os_error());
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return abandon(last_os_error());
  return {};
}

Status write_atomic_at(int dir, const std::string& name, std::string_view bytes, const AtomicWrite& how) {
  return write_atomic_at(dir, name, [bytes](int fd) { return write_all(fd, bytes); }, how);
}

Status write_atomic(const stdfs::path& target, std::string_view bytes, const AtomicWrite& how) {
  const std::string name = target.filename().native();
  if (!plain_name(name)) return fail(os_error_text(EISDIR));
  auto dir = open_folder(target.has_parent_path() ? target.parent_path() : stdfs::path("."));
  if (!dir) return fail(os_error_text(dir.error()));
  return write_atomic_at(dir->get(), name, bytes, how);
}

Result<std::string> read_file(const stdfs::path& path) { return read_file_at(AT_FDCWD, path.native()); }

Result<std::string> read_file_at(int dir, const std::string& name) {
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::string message = last_os_error();
      ::close(fd);
      return fail(message);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Result<stdfs::path> canonical(const stdfs::path& path) {
  // realpath would silently stop at an embedded NUL and resolve a different path.
  if (path.native().find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return fail(last_os_error());
  stdfs::path out(real);
  ::free(real);
  return out;
}

std::optional<stdfs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return stdfs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw {};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0')
    return stdfs::path(found->pw_dir);
  return std::nullopt;
}

Status create_dirs(const stdfs::path& dir) {
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

bool is_within(const stdfs::path& inner, const stdfs::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty() && std::next(o) == outer.end()) break;  // trailing "/" of outer
    if (i == inner.end() || *i != *o) return false;
  }
  return true;
}

bool same_path(const stdfs::path& a, const stdfs::path& b) {
  auto parts = [](const stdfs::path& p) {
    std::vector<stdfs::path> out;
    for (const auto& part : p)
      if (!part.empty()) out.push_back(part);
    return out;
  };
  return parts(a) == parts(b);
}

}  // namespace parvisel::fs
