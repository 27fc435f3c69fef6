/*
 * Runs the separate reader program and turns what it prints and how it ends into text or a failure
 * message. run_reader starts the child in its own process group, drain_until collects both pipes,
 * and reap then takes the exit status; one deadline covers all three. The group is killed before
 * reaping whenever draining stopped early, and only a drained, normal exit with status 0 gives
 * complete text.
 */
#include "core/docs/reader.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/docs/limits.hpp"
#include "core/util/process.hpp"
#include "core/util/syserr.hpp"

namespace parvisel::docs {

namespace {

// Bytes of standard error that are kept; more is still read and dropped, so the child does not
// block on a full pipe.
constexpr size_t kReasonCap = 4096;

// Reads both pipes until they close, the output passes the cap, the deadline comes or polling fails.
enum class Drained { closed, overflow, late, broken };

// Takes over both descriptors: each is closed by the time it returns, whatever the outcome.
Drained drain_until(process::Child& child, std::string& out, std::string& err,
                    std::chrono::steady_clock::time_point deadline) {
  pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
  Drained how = Drained::closed;
  char buf[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      how = Drained::late;
      break;
    }
    // The wait is capped at an hour to fit poll's int; a wait that times out returns 0 and the
    // loop checks the deadline again.
    int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000LL * 60 * 60)));
    if (n < 0) {
      if (errno == EINTR) continue;
      how = Drained::broken;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        continue;
      }
      std::string& sink = i == 0 ? out : err;
      const size_t room = i == 0 ? kTextCap + 1 : kReasonCap;
      // Appends no more than the room left: with 4000 bytes of error text held, a read of 200 adds
      // 96. Output gets one byte beyond the cap, which is how an overflow is noticed.
      sink.append(buf, std::min(static_cast<size_t>(got), room - std::min(room, sink.size())));
      if (i == 0 && out.size() > kTextCap) {
        how = Drained::overflow;
        break;
      }
    }
    if (how == Drained::overflow) break;
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  child.out_fd = child.err_fd = -1;
  return how;
}

// Reaps the child, killing its group should it outlive the deadline with its pipes closed; true when
// it had to.
Result<bool> reap(pid_t pid, process::Finished& into, std::chrono::steady_clock::time_point deadline) {
  // Polls every 2 ms instead of blocking, since a child can close its pipes and go on running.
  for (;;) {
    int status = 0;
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(last_os_error());
    if (got == pid) {
      into.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      into.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(-pid, SIGKILL);
      PARVISEL_TRY(process::wait(pid, into));
      return true;
    }
    ::usleep(2000);
  }
}

}  // namespace

Result<std::filesystem::path> reader_program() {
#ifdef PARVISEL_DOCS_READER_BUILT
  return process::helper_program(kReaderName, PARVISEL_DOCS_READER_BUILT);
#else
  return process::helper_program(kReaderName, {});
#endif
}

Result<Gathered> run_reader(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                            const ReaderWording& wording) {
  auto unreadable = [&](std::string_view reason) { return std::string(wording.heading) + ": " + std::string(reason); };
  const auto deadline = std::chrono::steady_clock::now() + limit;
  process::Options options;
  options.new_group = true;  // so that a stop reaches anything it started
  options.search_path = false;
  auto child = process::spawn(argv, options);
  if (!child) return fail(unreadable(child.error()));

  std::string out, err;
  Drained how = drain_until(*child, out, err, deadline);
  // The negative pid addresses the whole group, and the child is not yet reaped, so its number
  // cannot have been reused.
  if (how != Drained::closed) ::kill(-child->pid, SIGKILL);
  process::Finished finished;
  auto killed = reap(child->pid, finished, deadline);
  if (!killed) return fail(unreadable(killed.error()));
  if (*killed && how == Drained::closed) how = Drained::late;

  switch (how) {
    // Too much output is a success marked as cut short; the exit status is not looked at.
    case Drained::overflow: return Gathered{std::move(out), true};
    case Drained::late: {
      auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
      return fail(unreadable("reading it took longer than " + std::to_string(seconds) +
                             (seconds == 1 ? " second" : " seconds")));
    }
    case Drained::broken: return fail(std::string(wording.breakdown));
    case Drained::closed: break;
  }
  if (finished.signal == 0 && finished.exit_code == 0) return Gathered{std::move(out), false};
  while (!err.empty() && (err.back() == '\n' || err.back() == ' ')) err.pop_back();
  // A reason counts only with the agreed status and some text left after trimming; a crash or any
  // other status gives the general wording.
  if (finished.signal == 0 && finished.exit_code == kReaderReported && !err.empty()) return fail(unreadable(err));
  return fail(std::string(wording.breakdown));
}

Result<Gathered> pdf_text(const std::filesystem::path& path) {
  static constexpr ReaderWording wording{"this PDF could not be read", "this PDF could not be read"};
  auto program = reader_program();
  if (!program) return fail(std::string(wording.heading) + ": " + program.error());
  return run_reader({program->string(), "pdf", path.string()}, kReaderTimeLimit, wording);
}

}  // namespace parvisel::docs
