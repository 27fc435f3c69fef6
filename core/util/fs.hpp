#pragma once
// File-system helpers shared by every module: whole-file reads, atomic writes and the clearing of their
// stale temporaries, canonical paths, and walks to a folder that never follow a link. All functions are
// safe to call from any thread.
#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/util/result.hpp"

namespace parvisel::fs {

namespace stdfs = std::filesystem;

// An open descriptor, closed when dropped.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd();

  int get() const { return fd_; }
  // Hands the descriptor over to the caller, who closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// A folder opened, or the errno that stopped the walk, so callers can tell a link in the way (ELOOP,
// ENOTDIR) from a folder that is missing (ENOENT).
using Opened = Expected<Fd, int>;

struct Walk {
  bool create = false;  // make a missing folder (then open it like any other)
  mode_t mode = 0777;   // for the folders made, before the umask
};

// Opens a folder by its path, links and all: the trusted start of a walk.
Opened open_folder(const stdfs::path& dir);

// Walks from the open folder `from` through names, one folder at a time, each opened without following
// a link. A name that is empty, ".", ".." or holds "/" is refused (EINVAL): the walk only goes down.
Opened open_below(int from, std::span<const std::string> names, const Walk& how = {});

// The folder dir, reached by walking from root (dir lies within root; EINVAL otherwise).
Opened open_inside(const stdfs::path& root, const stdfs::path& dir, const Walk& how = {});

// Opens path, a real path (as realpath or a resolver gave it), as open(2) opens with flags, allowing a
// link on no step: a link there now was put there since the path was made real, and is refused (ELOOP)
// rather than followed. One system call where there is one, else the walk above from "/".
Opened open_real(const stdfs::path& path, int flags);

struct AtomicWrite {
  mode_t mode = 0600;
  // A fixed temporary name beside the target (only its file name counts). Empty: a fresh name carrying
  // the process id and a counter, so concurrent writers never share one.
  stdfs::path temp;
  // What a file already at the fixed temporary name means: one left by an earlier failed write, replaced;
  // or a sign that a write is under way or crashed, which fails this one.
  enum class Stale { Replace, Fail } stale = Stale::Replace;
  bool sync = true;  // force the data to storage before the rename
};

// Gives the new content to a temporary file, by its descriptor.
using Fill = std::function<Status(int fd)>;

// Writes a temporary file in the open folder dir (created exclusively, never through a link), then
// renames it over name there. On failure the target is untouched and the temporary removed.
Status write_atomic_at(int dir, const std::string& name, const Fill& fill, const AtomicWrite& how = {});
Status write_atomic_at(int dir, const std::string& name, std::string_view bytes, const AtomicWrite& how = {});

// The same beside a target named by its path (its folder opened as the path says).
Status write_atomic(const stdfs::path& target, std::string_view bytes, const AtomicWrite& how = {});

// All of bytes, repeating after interrupted and short writes.
Status write_all(int fd, std::string_view bytes);

// A temporary name beside target that carries the process id and a per-process counter; never longer
// than a legal file name.
stdfs::path temp_beside(const stdfs::path& target);
// Whether the file name temp is one that temp_beside gives for a target of file name `name`, in any process.
bool temp_of(std::string_view temp, std::string_view name);

// ".<name>.parvisel-<pid>" in parent, for a file that replaces name there: the name is read lossily and
// shortened (never mid-character) so the whole stays a legal file name.
stdfs::path replacement_temp(const stdfs::path& parent, const std::string& name);

// Why a whole-file read gave no bytes.
struct ReadError {
  enum class Kind {
    Missing,  // nothing at that name, or a folder on the way is a file
    Refused,  // not a regular file (a FIFO, a device, a folder, a link not to be followed), or too large
    Failed,   // the system failed the open or a read (EIO, EACCES, EMFILE...)
  };
  Kind kind;
  std::string text;  // for the owner's eyes
};
using ReadResult = Expected<std::string, ReadError>;

struct Reading {
  bool follow_link = true;  // false: a link at the name is refused, never followed
  std::size_t max = std::numeric_limits<std::size_t>::max();  // a larger file is refused before a byte is read
};

// The whole of a regular file. It is opened without waiting, so a FIFO that no one writes, or a device
// that never ends, is refused instead of holding the calling thread.
ReadResult read_file(const stdfs::path& path, const Reading& how = {});
// A file of the open folder dir.
ReadResult read_file_at(int dir, const std::string& name, const Reading& how = {});

// Which of our own temporary names a sweep looks for.
enum class Temps {
  Fresh,        // temp_beside's
  Replacement,  // replacement_temp's
};

// Removes the temporaries of that kind that writers killed before this process started left in the open
// folder dir: regular files only (a link of such a name is neither followed nor removed), last changed
// before this process started, made by a process that is gone or that had this one's id before it.
// Best effort; gives how many it removed.
std::size_t remove_stale_temps(int dir, Temps which);
// The same for the temporaries (temp_beside's) of the file `name` only: in a folder that is not ours
// alone, a name of another file is another program's.
std::size_t remove_stale_temps_of(int dir, std::string_view name);

// realpath(3): absolute, links resolved, no "." or "..".
Result<stdfs::path> canonical(stdfs::path path);

// What path is, when it is its own real path: written as realpath writes (absolute, no ".", ".." nor
// doubled "/") with no link on any step. Told in one call; nullopt otherwise, or where the system cannot
// tell in one call.
std::optional<struct stat> status_if_real(const std::string& path);

// HOME when set and not empty, else the user database's home folder when not empty.
std::optional<stdfs::path> home_dir();

// Creates the folder and its missing ancestors (mode 0777 less the umask).
Status create_dirs(const stdfs::path& dir);

// Whether inner equals outer or lies below it, compared component by component.
bool is_within(const stdfs::path& inner, const stdfs::path& outer);

// Whether the two name one path as written, compared component by component: repeated and trailing
// separators make no difference (no link is followed).
bool same_path(const stdfs::path& a, const stdfs::path& b);

}  // namespace parvisel::fs
