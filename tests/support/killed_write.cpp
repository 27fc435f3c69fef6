/*
 * The child lowers its own limits before it writes, so the parent's stay unchanged, and the wait
 * status tells how it ended.
 */
#include "tests/support/killed_write.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace parvisel::test {

bool dies_mid_write(const std::function<void()>& write) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // SIGXFSZ dumps core by default; the zero limit prevents that file.
    const struct rlimit no_core{0, 0};
    ::setrlimit(RLIMIT_CORE, &no_core);
    const struct rlimit size{64, 64};
    ::setrlimit(RLIMIT_FSIZE, &size);
    ::signal(SIGXFSZ, SIG_DFL);
    write();
    ::_exit(0);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ;
}

}  // namespace parvisel::test
