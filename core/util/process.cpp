/*
 * Starts child processes and follows them to their end. A complete run goes spawn, drain, wait:
 * spawn hands back a pid and the reading ends of two pipes, drain empties and closes both, and
 * wait collects the exit status. A detached start makes no pipes and leaves the collecting to a
 * background thread. A caller that must signal a child can learn of its end through peek_end while
 * the pid stays reserved, then release it with reap. Helper programs are found by testing two
 * places in order.
 */
#include "core/util/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "core/platform/system.hpp"
#include "core/util/syserr.hpp"

extern char** environ;

namespace parvisel::process {

namespace {

// The "=" test keeps a name from matching a longer one: "PATH" matches "PATH=/bin" but not
// "PATHS=/bin".
bool name_is(const char* entry, std::string_view name) {
  return std::strncmp(entry, name.data(), name.size()) == 0 && entry[name.size()] == '=';
}

}  // namespace

std::vector<std::string> child_environment(const Options& options) {
  std::vector<std::string> env;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    bool drop = name_is(*e, "PARVISEL_TOKEN");
    for (const auto& name : options.unset_env) drop = drop || name_is(*e, name);
    for (const auto& [name, value] : options.set_env) drop = drop || name_is(*e, name);
    if (!drop) env.emplace_back(*e);
  }
  // Inherited entries of the same names are already dropped, so a name that is both unset and set
  // ends up set.
  for (const auto& [name, value] : options.set_env) env.push_back(name + "=" + value);
  return env;
}

Result<Child> spawn(const std::vector<std::string>& argv, const Options& options) {
  if (argv.empty()) return fail("nothing to run");
  int out_pipe[2] = {-1, -1}, err_pipe[2] = {-1, -1};
  if (!options.discard_output) {
    if (platform::pipe_closed_on_exec(out_pipe) != 0) return fail(last_os_error());
    if (platform::pipe_closed_on_exec(err_pipe) != 0) {
      std::string message = last_os_error();
      ::close(out_pipe[0]);
      ::close(out_pipe[1]);
      return fail(message);
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // First, while the folder's descriptor is still open in the child.
  if (options.cwd_folder >= 0) posix_spawn_file_actions_addfchdir_np(&actions, options.cwd_folder);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (options.discard_output) {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  } else {
    // dup2 leaves the copies at 1 and 2 without the close-on-exec flag, so they survive into the
    // program while the pipes' own descriptors do not.
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  }
  // Must follow the dup2 steps, whose source descriptors may themselves be numbered 3 or above.
  platform::close_from_in_child(actions, 3);
  if (!options.cwd.empty() && options.cwd_folder < 0)
    posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A signal mask and ignored signals would pass through exec, so the child gets an empty mask and
  // default handling for every signal.
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  if (options.new_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // Must outlive the spawn call, as envp only points into these strings.
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawnp searches this process's PATH, not one given in set_env.
  const bool search = options.search_path && argv[0].find('/') == std::string::npos;
  int rc = search ? ::posix_spawnp(&pid, args[0], &actions, &attr, args.data(), envp.data())
                  : ::posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // The parent's writing ends have to go, or drain would never see end of file on the pipes.
  for (int fd : {out_pipe[1], err_pipe[1]})
    if (fd >= 0) ::close(fd);
  if (rc != 0) {
    for (int fd : {out_pipe[0], err_pipe[0]})
      if (fd >= 0) ::close(fd);
    // The spawn calls return the error number instead of setting errno.
    return fail(os_error_text(rc));
  }
  return Child{pid, out_pipe[0], err_pipe[0]};
}

// Both pipes are polled together, since a child blocked on one full pipe would never finish the
// other. A negative descriptor, as with discarded output, is skipped by poll and not counted. End
// of file comes only once every process holding a writing end has closed it, so a grandchild that
// inherited one can prolong this.
void drain(Child& child, std::string& out, std::string& err) {
  pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = (child.out_fd >= 0 ? 1 : 0) + (child.err_fd >= 0 ? 1 : 0);
  char buf[65536];
  while (open_count > 0) {
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      } else {
        sinks[i]->append(buf, static_cast<size_t>(got));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  child.out_fd = child.err_fd = -1;
}

Status wait(pid_t pid, Finished& into) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) >= 0) break;
    if (errno != EINTR) return fail(last_os_error());
  }
  if (WIFEXITED(status)) {
    into.exit_code = WEXITSTATUS(status);
    into.signal = 0;
  } else if (WIFSIGNALED(status)) {
    into.exit_code = -1;
    into.signal = WTERMSIG(status);
  }
  return {};
}

Result<std::optional<Ended>> peek_end(pid_t pid, bool block) {
  for (;;) {
    // WNOHANG with nothing to report leaves si_pid at zero, so the structure starts each round
    // cleared.
    siginfo_t info{};
    int options = WEXITED | WNOWAIT | (block ? 0 : WNOHANG);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, options) != 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (info.si_pid == 0) return std::nullopt;  // WNOHANG and still running
    Ended ended;
    if (info.si_code == CLD_EXITED)
      ended.exit_code = info.si_status;
    else
      ended.signal = info.si_status;
    return ended;
  }
}

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

Status start_detached(const std::vector<std::string>& argv, Options options) {
  options.discard_output = true;
  auto child = PARVISEL_TRY(spawn(argv, options));
  try {
    std::thread([pid = child.pid] { reap(pid); }).detach();
  } catch (const std::system_error&) {
    // Without a thread the child stays a zombie until this process ends; it did start.
  }
  return {};
}

// Draining comes before waiting: a child stuck writing to a full pipe would never exit.
Result<Finished> run(const std::vector<std::string>& argv, const Options& options) {
  auto child = PARVISEL_TRY(spawn(argv, options));
  Finished done;
  drain(child, done.out, done.err);
  PARVISEL_TRY(wait(child.pid, done));
  return done;
}

namespace {

bool is_executable_file(const std::filesystem::path& p) {
  // X_OK alone also holds for a folder that may be searched, hence the regular-file test.
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

Result<std::filesystem::path> helper_program_for(const std::filesystem::path& executable, std::string_view name,
                                                 const std::filesystem::path& built) {
  if (!executable.empty()) {
    auto beside = executable.parent_path() / name;
    if (is_executable_file(beside)) return beside;
  }
  if (!built.empty() && is_executable_file(built)) return built;
  return fail(std::string(name) + " is missing from this installation");
}

Result<std::filesystem::path> helper_program(std::string_view name, const std::filesystem::path& built) {
  // The executable's real place: a link to it elsewhere (/usr/bin) does not move its helpers.
  return helper_program_for(platform::running_program(), name, built);
}

}  // namespace parvisel::process
