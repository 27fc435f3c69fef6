/*
 * This program's own read stands in front of the system's, which dlsym finds as the next one. A
 * ReadFault arms one shared state with a file's identity, a count and an error; matching reads use
 * up the count, and the others pass through.
 */
#include "tests/support/read_fault/read_fault.hpp"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

namespace {

struct Armed {
  std::mutex mu;
  dev_t dev = 0;
  ino_t ino = 0;
  int times = 0;
  int error = 0;
};

// There is one state per process, so a second ReadFault replaces what the first armed.
Armed& armed() {
  static Armed a;
  return a;
}

std::atomic<bool> on{false};

using ReadFn = ssize_t (*)(int, void*, size_t);

ReadFn real_read() {
  static const auto fn = reinterpret_cast<ReadFn>(::dlsym(RTLD_NEXT, "read"));
  return fn;
}

// The error to fail this read with, or 0 to let it through.
int fault_for(int fd) {
  // While nothing is armed, a read skips the fstat and the lock.
  if (!on.load()) return 0;
  struct stat st{};
  if (::fstat(fd, &st) != 0) return 0;
  Armed& a = armed();
  std::lock_guard lock(a.mu);
  // Device and inode identify the file, whatever name it was opened by. With times at 2, two reads
  // fail and the third goes through.
  if (a.times <= 0 || st.st_dev != a.dev || st.st_ino != a.ino) return 0;
  --a.times;
  return a.error;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buf, size_t count) {
  if (const int error = fault_for(fd); error != 0) {
    errno = error;
    return -1;
  }
  return real_read()(fd, buf, count);
}

namespace parvisel::test {

ReadFault::ReadFault(const std::filesystem::path& path, int times, int error) {
  Armed& a = armed();
  std::lock_guard lock(a.mu);
  a.times = times;
  a.error = error;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return;  // no file to fail: left() shows every failure unused
  a.dev = st.st_dev;
  a.ino = st.st_ino;
  on = true;
}

ReadFault::~ReadFault() {
  on = false;
  Armed& a = armed();
  std::lock_guard lock(a.mu);
  a.times = 0;
}

int ReadFault::left() const {
  Armed& a = armed();
  std::lock_guard lock(a.mu);
  return a.times;
}

}  // namespace parvisel::test
