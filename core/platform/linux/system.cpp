/*
 * Thin Linux wrappers that pass on the kernel's result, so most failures reach the caller as -1
 * with errno set.
 */
#include "core/platform/system.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

namespace parvisel::platform {

int flush_to_disk(int fd) { return ::fsync(fd); }

int open_without_links(const char* path) { return open_without_links(path, O_PATH); }

int open_without_links(const char* path, int flags) {
  // The zeroed mode matters: openat2 fails with EINVAL when mode is set without a flag that
  // creates a file.
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  // Refuses a link in any part of the path, where O_NOFOLLOW checks only the last.
  how.resolve = RESOLVE_NO_SYMLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path, &how, sizeof how));
}

// The pid, not "self", keeps the path pointing here when a started program opens it: fd 7 of
// process 1234 gives "/proc/1234/fd/7".
std::string open_file_path(int fd) { return "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd); }

timespec modified_time(const struct stat& st) { return st.st_mtim; }

int pipe_closed_on_exec(int fds[2]) { return ::pipe2(fds, O_CLOEXEC); }

void close_from_in_child(posix_spawn_file_actions_t& actions, int lowest) {
  // File actions run in the order added, so those that use descriptors from lowest up must come
  // before this one.
  posix_spawn_file_actions_addclosefrom_np(&actions, lowest);
}

std::filesystem::path running_program() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : self;
}

int process_end_descriptor(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

void cap_address_space(std::uint64_t bytes) {
  // Lowering the hard limit too keeps an unprivileged process from raising the cap again.
  const rlimit r{bytes, bytes};
  ::setrlimit(RLIMIT_AS, &r);
}

int tcp_socket_closed_on_exec() { return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); }

int accept_closed_on_exec(int listener) { return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC); }

ssize_t send_without_sigpipe(int fd, const void* data, std::size_t size) {
  return ::send(fd, data, size, MSG_NOSIGNAL);
}

int local_socket_pair(int fds[2]) { return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds); }

const char* error_description(int err, char* buf, std::size_t size) {
  // GNU strerror_r may return a static string instead of filling buf.
  return ::strerror_r(err, buf, size);
}

}  // namespace parvisel::platform
