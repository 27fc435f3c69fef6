#include "core/tools/run.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>

#include <algorithm>

#include "core/policy/share_lock.hpp"
#include "core/tools/git_guard.hpp"
#include "core/tools/output_pipes.hpp"
#include "core/util/fs.hpp"
#include "core/util/process.hpp"
#include "core/util/syserr.hpp"
#include "core/util/text.hpp"

namespace parvisel::tools {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr milliseconds kPoll{40};
// How long the output pipes may stay open once the command and its group are gone: only a process
// that left the group can still hold them, and the run does not wait for it beyond this.
constexpr milliseconds kOutputGrace{2000};
constexpr size_t kHead = 16384;
constexpr size_t kTail = 49152;

double seconds_since(Clock::time_point start) {
  const auto ms = std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
  return static_cast<double>(std::max<long long>(ms, 0)) / 1000.0;
}

void kill_group(pid_t pid) { ::kill(-pid, SIGKILL); }

}  // namespace

bool cancel_run(RunPidCell& cell) {
  const std::int32_t old = cell.exchange(-1);
  if (old <= 0) return false;
  kill_group(static_cast<pid_t>(old));
  return true;
}

std::vector<std::string> argv_of(std::string_view program, const std::vector<std::string>& args) {
  std::vector<std::string> argv{std::string(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

std::chrono::milliseconds step_budget(milliseconds timeout, milliseconds spent) {
  return std::max(timeout - spent, milliseconds(1000));
}

CutOutput cut_middle(std::string_view bytes) {
  if (bytes.size() <= kOutputLimit) return {text::lossy_utf8(bytes), false};
  return {text::lossy_utf8(bytes.substr(0, kHead)) + "\n… [" + std::to_string(bytes.size() - kOutputLimit) +
              " bytes cut] …\n" + text::lossy_utf8(bytes.substr(bytes.size() - kTail)),
          true};
}

RawRun run_raw(const ChildSpec& child, const std::filesystem::path& dir, milliseconds timeout, RunPidCell& cell) {
  const auto start = Clock::now();
  RawRun run;
  const std::int32_t before = cell.load();
  if (before < 0) {
    run.cancelled = true;
    run.seconds = seconds_since(start);
    return run;
  }

  // Started in the folder reached with no link on its way: dir is a real path, checked (or approved) as
  // such, so a folder on the way that has become a link since leads nowhere.
  auto folder = fs::open_real(dir, O_RDONLY | O_DIRECTORY);
  if (!folder) {
    run.error = os_error_text(folder.error());
    return run;
  }
  process::Options options;
  options.cwd_folder = folder->get();
  options.new_group = true;
  options.set_env.emplace_back("PARVISEL", "1");
  options.set_env.insert(options.set_env.end(), child.env.begin(), child.env.end());
  options.unset_env = child.unset;
  auto started = process::spawn(child.argv, options);
  if (!started) {
    run.error = started.error();
    return run;
  }
  const pid_t pid = started->pid;
  OutputPipes pipes(started->out_fd, started->err_fd, kOutputCap);

  // A cancel that came while the child was starting kills it at once; the run then ends as cancelled.
  if (std::int32_t expected = before; !cell.compare_exchange_strong(expected, pid)) kill_group(pid);

  // The child is watched without being reaped, so its id and its group's id stay ours until the
  // group has been killed and the id has left the cell.
  std::optional<process::Ended> ended;
  auto wait_blocking = [&] {
    if (auto end = process::peek_end(pid, true); end && *end) ended = **end;
  };
  for (;;) {
    auto end = process::peek_end(pid, false);
    if (!end) break;  // no status to be had
    if (*end) {
      ended = **end;
      break;
    }
    if (cell.load() < 0) {
      kill_group(pid);  // the canceller's kill may still be on its way
      wait_blocking();
      break;
    }
    if (Clock::now() - start > timeout) {
      kill_group(pid);
      wait_blocking();
      run.timed_out = true;
      break;
    }
    pipes.pump(kPoll);
  }

  std::int32_t expected = pid;
  run.cancelled = !cell.compare_exchange_strong(expected, before) && expected < 0;
  if (ended) {
    kill_group(pid);  // whatever the command left running in its group ends with it
    process::reap(pid);
  }
  pipes.finish(kOutputGrace);
  run.output = pipes.take();
  run.capped = run.output.size() >= kOutputCap;
  if (ended && ended->signal == 0) run.exit_code = ended->exit_code;
  if (ended && ended->signal != 0) run.signal = ended->signal;
  run.seconds = seconds_since(start);
  return run;
}

Json run_one(const ChildSpec& child, const std::filesystem::path& dir, milliseconds timeout, RunPidCell& cell) {
  RawRun run = run_raw(child, dir, timeout, cell);
  if (run.error) return Json{{"error", "could not start the command: " + *run.error}};
  auto [output, cut] = cut_middle(run.output);
  Json result{{"output", std::move(output)}, {"output_cut", cut}, {"seconds", run.seconds}};
  if (run.exit_code) result["exit_code"] = *run.exit_code;
  if (run.signal) result["signal"] = *run.signal;
  if (run.timed_out) result["timed_out"] = true;
  if (run.cancelled) result["cancelled"] = true;
  return result;
}

Json run_plan(const std::filesystem::path& dir, std::string_view command,
              const std::vector<std::vector<std::string>>& steps, std::chrono::seconds timeout, RunPidCell& cell,
              const std::filesystem::path& share) {
  if (steps.empty()) return run_one({{"/bin/sh", "-c", std::string(command)}, {}}, dir, timeout, cell);

  const auto start = Clock::now();
  std::vector<std::string> outputs;
  Json last;
  for (const auto& argv : steps) {
    ChildSpec step{argv, {{"GIT_TERMINAL_PROMPT", "0"}, {"LC_ALL", "C"}}};
    const bool git = !argv.empty() && argv[0] == "git";
    const policy::ShareHold hold = git ? policy::hold_for_git(share) : policy::ShareHold();
    if (git) {
      auto guarded = guard_git({argv.begin() + 1, argv.end()}, dir, share);
      if (!guarded) {
        last = Json{{"error", guarded.error().text}};
        outputs.emplace_back();
        break;
      }
      step = std::move(guarded->child);  // with the same two variables
    }
    const auto spent = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
    last = run_one(step, dir, step_budget(timeout, spent), cell);
    const Json* output = json::find(last, "output");
    outputs.push_back(output && output->is_string() ? output->get<std::string>() : "");
    const Json* code = json::find(last, "exit_code");
    if (code == nullptr || json::as_i64(*code) != 0) break;
  }
  std::string joined;
  for (size_t i = 0; i < outputs.size(); ++i) joined += (i ? "\n" : "") + outputs[i];
  last["output"] = std::move(joined);
  last["seconds"] = seconds_since(start);
  return last;
}

}  // namespace parvisel::tools
