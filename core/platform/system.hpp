#pragma once
// The system calls that differ between operating systems, each behind a small function, so a port is a
// folder beside linux/ (which this build compiles) rather than a search. Below every module, core/util
// included: it uses nothing of ours. Each function says what macOS needs in its place.
// Threading: any thread; async-signal-safe where noted.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>

namespace parvisel::platform {

// Files

// Flushes what was written to fd to the disk itself; 0 or -1 with errno.
// macOS: fcntl(fd, F_FULLFSYNC), as fsync there stops at the drive's cache.
int flush_to_disk(int fd);

// Opens path for fstat only, failing (-1) when any step of it is a link or missing: one call for the
// whole path. Also -1 where the system lacks such a call; the caller then decides another way.
// macOS: open(path, O_RDONLY | O_NOFOLLOW_ANY | O_CLOEXEC); there is no O_PATH, so unreadable files fail.
int open_without_links(const char* path);
// The same, opened as open(2) opens with flags (close-on-exec added); -1 with errno (ELOOP for a link on
// the way, ENOSYS where the system lacks the call).
// macOS: open(path, flags | O_NOFOLLOW_ANY | O_CLOEXEC).
int open_without_links(const char* path, int flags);

// A path naming the open file fd itself, whatever has become of the name it was opened by, for this
// process and the programs it starts while fd stays open.
// macOS: "/dev/fd/<fd>" names it in this process only; a started program needs the descriptor passed on.
std::string open_file_path(int fd);

// When the entry was last changed, to the nanosecond.
// macOS: st.st_mtimespec.
timespec modified_time(const struct stat& st);

// Processes

// A pipe whose two ends close on exec; 0 or -1 with errno.
// macOS: pipe(), then fcntl(F_SETFD, FD_CLOEXEC) on each end.
int pipe_closed_on_exec(int fds[2]);

// Makes the spawned child close every descriptor from lowest up that its other actions leave open.
// macOS: posix_spawnattr_setflags(POSIX_SPAWN_CLOEXEC_DEFAULT) on the attributes, with
// posix_spawn_file_actions_addinherit_np for each descriptor below lowest.
void close_from_in_child(posix_spawn_file_actions_t& actions, int lowest);

// Where the running program's file is, links resolved; empty when that cannot be told.
// macOS: _NSGetExecutablePath, then realpath.
std::filesystem::path running_program();

// A descriptor that turns readable when process pid ends; -1 where there is none.
// macOS: a kqueue with an EVFILT_PROC / NOTE_EXIT event for pid (a kqueue descriptor can be polled).
int process_end_descriptor(pid_t pid);

// Caps the address space of this process at bytes, so a runaway allocation fails instead.
// macOS: RLIMIT_AS is not enforced; the reader's replaced allocator has to count and refuse past bytes.
void cap_address_space(std::uint64_t bytes);

// Sockets

// A TCP socket over IPv4 that closes on exec; -1 with errno.
// macOS: socket(), then fcntl(F_SETFD, FD_CLOEXEC) and setsockopt(SO_NOSIGPIPE).
int tcp_socket_closed_on_exec();

// The next connection on listener, closed on exec; -1 with errno.
// macOS: accept(), then fcntl(F_SETFD, FD_CLOEXEC) and setsockopt(SO_NOSIGPIPE).
int accept_closed_on_exec(int listener);

// send(2) that fails with EPIPE instead of raising SIGPIPE when the peer has gone.
// macOS: there is no MSG_NOSIGNAL; plain send on a socket made with SO_NOSIGPIPE.
ssize_t send_without_sigpipe(int fd, const void* data, std::size_t size);

// A connected pair of local stream sockets, non-blocking and closed on exec; 0 or -1 with errno.
// Async-signal-safe ends: a signal handler may write to one.
// macOS: socketpair(), then fcntl(F_SETFL, O_NONBLOCK) and fcntl(F_SETFD, FD_CLOEXEC) on each end.
int local_socket_pair(int fds[2]);

// Errors

// The system's description of errno value err, in buf or a static string.
// macOS: the XSI strerror_r, which returns an int and always fills buf.
const char* error_description(int err, char* buf, std::size_t size);

}  // namespace parvisel::platform
