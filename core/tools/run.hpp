#pragma once
// Running the agent's commands: each in a process group of its own, with a deadline, its output
// gathered and cut, and a cell through which another thread can cancel it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/json.hpp"

namespace parvisel::tools {

// 0 before a command of the plan starts, the running command's process id (also the id of its
// process group) while it runs, negative once the plan was cancelled. Changed only by atomic
// exchange or compare-and-exchange.
using RunPidCell = std::atomic<std::int32_t>;
using RunPid = std::shared_ptr<RunPidCell>;

// Cancels the plan of this cell: -1 goes in, and a running command's process group gets SIGKILL.
// The runner holds an ended command unreaped until it has taken its id back out of the cell, so the
// group signalled here is never a stranger's. Returns whether a group was signalled.
bool cancel_run(RunPidCell& cell);

// A child to start: the program (looked up on the search path when it holds no "/"), its arguments,
// environment variables added to the inherited ones, and inherited ones it must not see.
struct ChildSpec {
  std::vector<std::string> argv;
  std::vector<std::pair<std::string, std::string>> env;
  std::vector<std::string> unset = {};
};

// The program followed by the arguments.
std::vector<std::string> argv_of(std::string_view program, const std::vector<std::string>& args);

// How one command ended, its standard output and error as the bytes that arrived.
struct RawRun {
  std::optional<std::string> error;  // it could not start: the system's text
  std::string output;                // at most kOutputCap + 8191 bytes
  bool capped = false;               // output past kOutputCap may have been dropped
  std::optional<int> exit_code;      // it ended normally
  std::optional<int> signal;         // a signal ended it
  bool timed_out = false;
  bool cancelled = false;
  double seconds = 0;  // whole milliseconds
};
// Runs the child in dir, a real path: where a folder on its way is a link now, put there since dir was
// checked or approved, the child does not start.
RawRun run_raw(const ChildSpec& child, const std::filesystem::path& dir, std::chrono::milliseconds timeout,
               RunPidCell& cell);

// The run result of one command: output, output_cut, seconds, exit_code or signal, timed_out,
// cancelled; or {"error"} when it could not start.
Json run_one(const ChildSpec& child, const std::filesystem::path& dir, std::chrono::milliseconds timeout,
             RunPidCell& cell);

// With no steps, the command through /bin/sh -c; else each step in turn while they exit 0, sharing
// the timeout, with the outputs joined by "\n". A git step passes the git guard against share (the
// canonical shared folder) just before it starts; refused, it ends the plan with {"error": why}, and
// without a share every git step is refused.
Json run_plan(const std::filesystem::path& dir, std::string_view command,
              const std::vector<std::vector<std::string>>& steps, std::chrono::seconds timeout, RunPidCell& cell,
              const std::filesystem::path& share = {});

// What is left of a plan's timeout for its next step: never less than 1 second.
std::chrono::milliseconds step_budget(std::chrono::milliseconds timeout, std::chrono::milliseconds spent);

// Output past this many bytes keeps its first 16384 and last 49152 bytes around a marker.
inline constexpr size_t kOutputLimit = 65536;
// Output is gathered in memory while the buffer holds fewer bytes than this (8 MiB).
inline constexpr size_t kOutputCap = 8388608;

struct CutOutput {
  std::string text;  // UTF-8, invalid sequences replaced
  bool cut = false;
};
CutOutput cut_middle(std::string_view bytes);

}  // namespace parvisel::tools
