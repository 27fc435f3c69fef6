#include "core/docs/main/memory_guard.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/docs/reader.hpp"

// glibc's own allocator entry points: the names are glibc's, not ours to choose.
// NOLINTBEGIN(bugprone-reserved-identifier)
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* old, size_t size);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

volatile sig_atomic_t allocation_failed = 0;
int reason_fd = 2;

void write_all(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(reason_fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

void on_fatal_signal(int sig) {
  if (allocation_failed) {
    write_all(parvisel::docs::reader::kTooMuchMemory);
    ::_exit(parvisel::docs::kReaderReported);
  }
  // Anything else stays a breakdown: die of the same signal once the handler returns.
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

#ifndef PARVISEL_SANITIZE  // the address sanitizer brings allocators of its own
// Defined here, these take the place of the C library's for every library in the program; each
// passes the call on unchanged and only notes a failure.
extern "C" void* malloc(size_t size) noexcept {
  void* p = __libc_malloc(size);
  if (!p && size != 0) allocation_failed = 1;
  return p;
}

extern "C" void* calloc(size_t count, size_t size) noexcept {
  void* p = __libc_calloc(count, size);
  if (!p && count != 0 && size != 0) allocation_failed = 1;
  return p;
}

extern "C" void* realloc(void* old, size_t size) noexcept {
  void* p = __libc_realloc(old, size);
  if (!p && size != 0) allocation_failed = 1;
  return p;
}

#endif

namespace parvisel::docs::reader {

void guard_memory(int fd) {
  reason_fd = fd;
  struct sigaction action{};
  action.sa_handler = on_fatal_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGABRT, SIGSEGV, SIGBUS, SIGTRAP, SIGILL}) ::sigaction(sig, &action, nullptr);
}

void write_reason(std::string_view reason) { write_all(reason); }

}  // namespace parvisel::docs::reader
