// parvisel-relaunch SECONDS PID PROGRAM [ARGUMENT...]: waits until process PID has ended, for at most
// SECONDS, then becomes PROGRAM (an absolute path) with its arguments. An updated application starts
// only once the one it replaces is gone, and starts all the same should that one hang in its shutdown.
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <thread>

#include "core/platform/system.hpp"

namespace {

using Clock = std::chrono::steady_clock;

template <class T>
bool parse(std::string_view text, T& into) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), into);
  return ec == std::errc() && end == text.data() + text.size() && into > 0;
}

void wait_for_end(pid_t pid, std::chrono::seconds bound) {
  const auto deadline = Clock::now() + bound;
  // Started by that process: it has ended the moment this one is handed to another parent, even while
  // it waits to be reaped. Otherwise kill(2) with no signal, which still sees an unreaped process.
  const bool its_child = ::getppid() == pid;
  auto gone = [&] {
    if (its_child) return ::getppid() != pid;
    return ::kill(pid, 0) != 0 && errno == ESRCH;
  };
  // A process descriptor wakes the wait the moment the process ends; without one, look every 20 ms.
  const int fd = parvisel::platform::process_end_descriptor(pid);
  while (!gone()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    if (fd >= 0) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 1000))) > 0) break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 20)));
    }
  }
  if (fd >= 0) ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned seconds = 0;
  pid_t pid = 0;
  if (argc < 4 || !parse(argv[1], seconds) || !parse(argv[2], pid) || argv[3][0] != '/') {
    std::fputs("usage: parvisel-relaunch SECONDS PID /PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  wait_for_end(pid, std::chrono::seconds(seconds));
  ::execv(argv[3], argv + 3);
  std::fprintf(stderr, "parvisel-relaunch: %s: %s\n", argv[3], std::strerror(errno));
  return 127;
}
