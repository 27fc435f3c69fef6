/*
 * Opens folders and files by descriptor, replaces files through a temporary in the same folder,
 * reads whole regular files under a size bound, and sweeps temporaries left by dead processes. A
 * walk starts at a root opened as given and goes down with openat, refusing a link at each step.
 * The temporary names carry the process id, which the sweep parses back to tell whether the writer
 * still runs, so the functions that build names and those that parse them must change together.
 * Path resolution looks at the spelling first and asks the system after.
 */
#include "core/util/fs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "core/platform/system.hpp"
#include "core/util/syserr.hpp"
#include "core/util/text.hpp"

namespace parvisel::fs {

namespace {

// Shared by all threads, so two writers in one process get different names; the process id beside
// it separates processes.
std::atomic<unsigned long> temp_counter{0};

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// One step that can only lead down: "..", or a name with "/" in it, would let a single openat
// leave the folder being walked.
bool plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

constexpr std::string_view kNotRegular = "it is not a regular file";
constexpr std::string_view kReplacementMark = ".parvisel-";

// Near enough when this process started: when its static objects were made.
const std::time_t kProcessStart = std::time(nullptr);
// Two seconds, the coarsest step of a file system's clock: a file changed in the second this process
// started may show a time just before it.
constexpr std::time_t kClockStep = 2;

std::unexpected<ReadError> refused(std::string text) {
  return std::unexpected(ReadError{ReadError::Kind::Refused, std::move(text)});
}

// A bound in whole mebibytes reads as such: 5242880 gives "5 MB", while 5242881 is shown in bytes.
std::string too_large(std::size_t max) {
  constexpr std::size_t mb = 1 << 20;
  if (max >= mb && max % mb == 0) return "it is larger than " + std::to_string(max / mb) + " MB";
  return "it is larger than " + std::to_string(max) + " bytes";
}

// The whole text must be one number that fits pid_t. Zero and negatives are refused because kill,
// which gets this value later, takes them as process groups.
std::optional<pid_t> parse_pid(std::string_view digits) {
  long value = 0;
  const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (err != std::errc() || end != digits.data() + digits.size() || value <= 0 ||
      value > std::numeric_limits<pid_t>::max())
    return std::nullopt;
  return static_cast<pid_t>(value);
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The process id in one of our temporary names: ".<name>.<pid>-<n>.tmp" or ".<name>.parvisel-<pid>".
std::optional<pid_t> temp_pid(std::string_view name, Temps which) {
  if (!name.starts_with('.')) return std::nullopt;
  if (which == Temps::Replacement) {
    const size_t mark = name.rfind(kReplacementMark);
    // At least one character must stand between the leading dot and the mark: ".a.parvisel-12" has
    // the mark at 2 and passes.
    if (mark == std::string_view::npos || mark < 2) return std::nullopt;
    return parse_pid(name.substr(mark + kReplacementMark.size()));
  }
  if (!name.ends_with(".tmp")) return std::nullopt;
  name.remove_suffix(4);
  // For ".cfg.812-3.tmp" the text is now ".cfg.812-3": the last dot is at 4, the tail is "812-3"
  // and the id is 812. Searching from the end lets the target's own name hold dots.
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < 2) return std::nullopt;
  const std::string_view tail = name.substr(dot + 1);
  const size_t dash = tail.find('-');
  if (dash == std::string_view::npos || !all_digits(tail.substr(dash + 1))) return std::nullopt;
  return parse_pid(tail.substr(0, dash));
}

// Absolute and written as realpath writes: no ".", "..", doubled or trailing "/".
bool canonical_shape(std::string_view path) {
  if (!path.starts_with('/')) return false;
  if (path.size() == 1) return true;
  if (path.ends_with('/')) return false;
  // Looked at only where a name starts: after each "/" (asked often, so in one pass).
  for (size_t at = 0; at != std::string_view::npos; at = path.find('/', at + 1)) {
    // Three characters are enough to tell "." and ".." as whole names from longer ones: "/a/../b"
    // shows "../" and fails, "/a/..b" shows "..b" and passes.
    const std::string_view name = path.substr(at + 1, 3);
    if (name.starts_with('/') || name == "." || name.starts_with("./") || name == ".." || name.starts_with("../"))
      return false;
  }
  return true;
}

// Whether each step of path exists and none is a link, asked in one call instead of one per step; no
// where the kernel lacks the call, and realpath decides. st, when given, receives what path is.
bool link_free(const char* path, struct stat* st = nullptr) {
  const int fd = platform::open_without_links(path);
  if (fd < 0) return false;
  const bool seen = st == nullptr || ::fstat(fd, st) == 0;
  ::close(fd);
  return seen;
}

// With a start at 1000, a change at 997 counts as earlier but one at 998 does not, so a doubtful
// file is kept.
bool before_this_process(std::time_t changed) { return changed + kClockStep < kProcessStart; }

// Signal 0 delivers nothing and only checks that the process exists; EPERM means it exists but
// belongs to someone we may not signal.
bool running(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

}  // namespace

Fd::~Fd() {
  if (fd_ >= 0) ::close(fd_);
}

Opened open_folder(const stdfs::path& dir) {
  const int fd = ::open(dir.c_str(), kFolderFlags);
  if (fd < 0) return std::unexpected(errno);
  return Fd(fd);
}

Opened open_below(int from, std::span<const std::string> names, const Walk& how) {
  constexpr int flags = kFolderFlags | O_NOFOLLOW;
  if (names.empty()) {
    // With no names the caller still gets a descriptor of its own, so closing the result never
    // closes `from`.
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
      // EEXIST means someone else made the name in the meantime. The open that follows judges it
      // like any other, so a link put there is still refused.
      if (::mkdirat(at, name.c_str(), how.mode) != 0 && errno != EEXIST) return std::unexpected(errno);
      fd = ::openat(at, name.c_str(), flags);
    }
    if (fd < 0) return std::unexpected(errno);
    // The assignment swaps, and the temporary then closes the previous folder. That is why `at`
    // moves on only after the new folder is open, and why `from` is never closed here.
    dir = Fd(fd);
    at = fd;
  }
  return dir;
}

Opened open_inside(const stdfs::path& root, const stdfs::path& dir, const Walk& how) {
  if (!is_within(dir, root)) return std::unexpected(EINVAL);
  std::ptrdiff_t skip = 0;
  // Counts the parts of dir that root already covers: "/srv/data" has three ("/", "srv", "data"),
  // so "/srv/data/a/b" leaves "a" and "b" to walk.
  for (const auto& part : root) skip += part.empty() ? 0 : 1;  // not a trailing "/"
  std::vector<std::string> names;
  for (auto it = std::next(dir.begin(), skip); it != dir.end(); ++it)
    if (!it->empty()) names.push_back(it->native());
  auto start = open_folder(root);
  if (!start || names.empty()) return start;
  return open_below(start->get(), names, how);
}

Opened open_real(const stdfs::path& path, int flags) {
  const int fd = platform::open_without_links(path.c_str(), flags);
  if (fd >= 0) return Fd(fd);
  // EPERM: a sandbox that refuses calls it does not know.
  if (errno != ENOSYS && errno != EPERM) return std::unexpected(errno);
  const stdfs::path name = path.filename();
  if (!path.is_absolute() || !plain_name(name.native())) return std::unexpected(EINVAL);
  auto folder = open_inside(path.root_path(), path.parent_path());
  if (!folder) return folder;
  // The walk covered only the parent, so the last step needs its own O_NOFOLLOW.
  const int opened = ::openat(folder->get(), name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
  if (opened < 0) return std::unexpected(errno);
  return Fd(opened);
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    // No progress and no error would otherwise repeat forever.
    if (n == 0) return fail(os_error_text(EIO));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

stdfs::path temp_beside(const stdfs::path& target) {
  std::string suffix = "." + std::to_string(::getpid()) + "-" + std::to_string(++temp_counter) + ".tmp";
  std::string name = "." + target.filename().string();
  constexpr size_t max_name = NAME_MAX;
  // The target's name is cut, not the suffix: the id and counter keep the name unique and let
  // temp_pid read it.
  if (name.size() + suffix.size() > max_name) name.resize(max_name - suffix.size());
  return target.parent_path() / (name + suffix);
}

bool temp_of(std::string_view temp, std::string_view name) {
  // Once this passes, the name ends in ".<pid>-<n>.tmp", so the size arithmetic below cannot go
  // under zero.
  if (!temp_pid(temp, Temps::Fresh)) return false;
  // ".<name>" before ".<pid>-<n>.tmp", cut short only where the whole would pass the longest name.
  const std::string_view stem = temp.substr(0, temp.rfind('.', temp.size() - 5));
  return stem.size() > 1 && name.starts_with(stem.substr(1)) &&
         (stem.size() == name.size() + 1 || temp.size() == NAME_MAX);
}

stdfs::path replacement_temp(const stdfs::path& parent, const std::string& name) {
  const std::string suffix = ".parvisel-" + std::to_string(::getpid());
  const std::string shown = text::lossy_utf8(name);
  // The 1 is for the leading dot. The cut comes after the lossy reading, since that may change the
  // length in bytes.
  const size_t room = NAME_MAX - 1 - suffix.size();
  return parent / ("." + std::string(text::cut_at_char_boundary(shown, room)) + suffix);
}

Status write_atomic_at(int dir, const std::string& name, const Fill& fill, const AtomicWrite& how) {
  const std::string temp = (how.temp.empty() ? temp_beside(name) : how.temp).filename().native();
  // O_EXCL makes the open fail if anything has the name, even a link, so the content goes only
  // into a file made here.
  const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::openat(dir, temp.c_str(), flags, how.mode);
  if (fd < 0 && errno == EEXIST && !how.temp.empty() && how.stale == AtomicWrite::Stale::Replace) {
    // A temporary left by an earlier failed save: replace it rather than write through it.
    if (::unlinkat(dir, temp.c_str(), 0) != 0 && errno != ENOENT) return fail(last_os_error());
    fd = ::openat(dir, temp.c_str(), flags, how.mode);
  }
  if (fd < 0) return fail(last_os_error());

  // Callers build the message before this runs, so the close and unlink here cannot overwrite the
  // errno it reports.
  auto abandon = [&](std::string message) {
    if (fd >= 0) ::close(fd);
    ::unlinkat(dir, temp.c_str(), 0);
    return fail(std::move(message));
  };
  if (auto filled = fill(fd); !filled) return abandon(filled.error());
  // Flushed before the rename, so that after a crash the target's name does not lead to content
  // that never reached storage.
  if (how.sync && platform::flush_to_disk(fd) != 0) return abandon(last_os_error());
  // The descriptor is given up before closing: if close fails, abandon must not close the same
  // number again, as another thread may already have been given it.
  const int closing = std::exchange(fd, -1);
  if (::close(closing) != 0) return abandon(last_os_error());
  // Both names lie in one folder, so the rename stays on one file system and readers see either
  // the old file or the new one whole.
  if (::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) return abandon(last_os_error());
  return {};
}

Status write_atomic_at(int dir, const std::string& name, std::string_view bytes, const AtomicWrite& how) {
  return write_atomic_at(dir, name, [bytes](int fd) { return write_all(fd, bytes); }, how);
}

Status write_atomic(const stdfs::path& target, std::string_view bytes, const AtomicWrite& how) {
  const std::string name = target.filename().native();
  // An empty last part, as in "dir/", or "." or ".." names a folder, which a file cannot replace.
  if (!plain_name(name)) return fail(os_error_text(EISDIR));
  auto dir = open_folder(target.has_parent_path() ? target.parent_path() : stdfs::path("."));
  if (!dir) return fail(os_error_text(dir.error()));
  return write_atomic_at(dir->get(), name, bytes, how);
}

ReadResult read_file(const stdfs::path& path, const Reading& how) { return read_file_at(AT_FDCWD, path.native(), how); }

ReadResult read_file_at(int dir, const std::string& name, const Reading& how) {
  // O_NONBLOCK keeps the open from waiting for a FIFO's writer; the type check on the open
  // descriptor then refuses it.
  const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (how.follow_link ? 0 : O_NOFOLLOW);
  const Fd fd(::openat(dir, name.c_str(), flags));
  if (fd.get() < 0) {
    // Kept at once, before building strings can change errno.
    const int err = errno;
    if (err == ENOENT || err == ENOTDIR)
      return std::unexpected(ReadError{ReadError::Kind::Missing, os_error_text(err)});
    if (err == ELOOP && !how.follow_link) return refused("it is a link, and links are not followed here");
    if (err == ENXIO) return refused(std::string(kNotRegular));  // a socket
    return std::unexpected(ReadError{ReadError::Kind::Failed, os_error_text(err)});
  }
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(ReadError{ReadError::Kind::Failed, last_os_error()});
  if (!S_ISREG(st.st_mode)) return refused(std::string(kNotRegular));
  if (static_cast<std::uintmax_t>(st.st_size) > how.max) return refused(too_large(how.max));

  std::string out;
  // The size is only a hint for the allocation; the loop reads to the end, since a file may grow,
  // shrink or report a size of zero.
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    // One byte past the bound tells a file that grew beyond it while it was read.
    const size_t room = how.max - out.size();
    // With a bound of 10 and 10 bytes held, room is 0 and one byte is asked for: none ends the
    // read, one refuses the file. Comparing before adding 1 also keeps an unlimited bound from
    // overflowing.
    const ssize_t n = ::read(fd.get(), buf, room < sizeof buf ? room + 1 : sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(ReadError{ReadError::Kind::Failed, last_os_error()});
    }
    if (n == 0) break;
    if (static_cast<size_t>(n) > room) return refused(too_large(how.max));
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

namespace {

std::size_t remove_stale(int dir, Temps which, const std::function<bool(std::string_view)>& ours) {
  // A separate descriptor, because the listing takes ownership and closedir closes it; the
  // caller's stays open.
  const int opened = ::openat(dir, ".", kFolderFlags);
  if (opened < 0) return 0;
  DIR* listing = ::fdopendir(opened);
  if (listing == nullptr) {
    ::close(opened);
    return 0;
  }
  const int fd = ::dirfd(listing);
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(listing)) {
    const auto pid = temp_pid(entry->d_name, which);
    if (!pid || !ours(entry->d_name)) continue;
    struct stat st{};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (!before_this_process(st.st_mtime)) continue;
    // A name with our own id on a file this old came from an earlier process that had the same id.
    // Without the exception, running would find ourselves and the file would stay.
    if (*pid != ::getpid() && running(*pid)) continue;  // a writer that may still be at work
    stale.emplace_back(entry->d_name);
  }
  std::size_t removed = 0;
  // Removed only after the listing ends, so that deleting does not disturb readdir. A failed
  // removal is not counted.
  for (const std::string& name : stale) removed += ::unlinkat(fd, name.c_str(), 0) == 0 ? 1 : 0;
  ::closedir(listing);
  return removed;
}

}  // namespace

std::size_t remove_stale_temps(int dir, Temps which) {
  return remove_stale(dir, which, [](std::string_view) { return true; });
}

std::size_t remove_stale_temps_of(int dir, std::string_view name) {
  return remove_stale(dir, Temps::Fresh, [name](std::string_view temp) { return temp_of(temp, name); });
}

std::optional<struct stat> status_if_real(const std::string& path) {
  struct stat st{};
  // An embedded NUL would cut the C string short, and the status would be that of another path.
  if (!canonical_shape(path) || path.find('\0') != std::string::npos || !link_free(path.c_str(), &st))
    return std::nullopt;
  return st;
}

Result<stdfs::path> canonical(stdfs::path path) {
  // realpath would silently stop at an embedded NUL and resolve a different path.
  if (path.native().find('\0') != std::string::npos) return fail(os_error_text(EINVAL));
  // Already real: realpath would only confirm it, one system call per step.
  if (canonical_shape(path.native()) && link_free(path.c_str())) return std::move(path);
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return fail(last_os_error());
  stdfs::path out(real);
  ::free(real);
  return out;
}

std::optional<stdfs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return stdfs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no limit, hence the fallback size. The entry's strings
  // point into this buffer, so the folder is copied into a path before returning.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd pw{};
  struct passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && *found->pw_dir != '\0')
    return stdfs::path(found->pw_dir);
  return std::nullopt;
}

Status create_dirs(const stdfs::path& dir) {
  std::error_code ec;
  // A folder that already exists is a success.
  stdfs::create_directories(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

bool is_within(const stdfs::path& inner, const stdfs::path& outer) {
  // Real paths, as most are, compare as text: the same answer without taking them apart.
  const std::string& in = inner.native();
  const std::string& out = outer.native();
  if (canonical_shape(in) && canonical_shape(out))
    return out.size() == 1 || (in.starts_with(out) && (in.size() == out.size() || in[out.size()] == '/'));
  // Parts are compared as written, so ".." counts as an ordinary name: "a/../b" is within "a".
  // open_inside relies on the walk to refuse such names.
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
    // Empty parts come from a trailing separator, so "a//b/" and "a/b" both become "a", "b".
    for (const auto& part : p)
      if (!part.empty()) out.push_back(part);
    return out;
  };
  return parts(a) == parts(b);
}

}  // namespace parvisel::fs
