/*
 * A forked child runs the body and sends its string through a pipe, whose end of file tells the
 * parent that the child is done. The parent reads until then or until the time limit, kills a late
 * child, and reaps it either way before trusting the output.
 */
#include "tests/support/in_child.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace parvisel::test {

std::optional<std::string> in_child(const std::function<std::string()>& body, std::chrono::milliseconds limit) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    ::close(pipe_ends[0]);
    const std::string out = body();
    size_t done = 0;
    while (done < out.size()) {
      const ssize_t n = ::write(pipe_ends[1], out.data() + done, out.size() - done);
      if (n <= 0) ::_exit(1);
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(pipe_ends[1]);
  std::string out;
  bool ended = false;
  // One deadline covers all the reads, so a child that trickles bytes cannot extend it.
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ended) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd p{pipe_ends[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(pipe_ends[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ended = true;
    else
      out.append(buf, static_cast<size_t>(n));
  }
  ::close(pipe_ends[0]);
  if (!ended) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // End of file also comes when the child crashes or a write fails, perhaps after part of the
  // output, so the exit status decides.
  if (!ended || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace parvisel::test
