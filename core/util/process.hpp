#pragma once
// The one process runner: children start through posix_spawn with the null device as standard input,
// close-on-exec pipes for their output and no other descriptor of ours.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/util/result.hpp"

namespace parvisel::process {

struct Options {
  std::filesystem::path cwd;  // empty: the current folder
  int cwd_folder = -1;        // an open folder to start in, in place of cwd; the caller keeps it open
  std::vector<std::pair<std::string, std::string>> set_env;
  std::vector<std::string> unset_env;
  bool new_group = false;    // the child leads a process group of its own
  bool search_path = true;   // look argv[0] up in PATH when it holds no "/"
  bool discard_output = false;  // standard output and error go to the null device; no pipes are made
};

// A started child with the reading ends of its output pipes (close-on-exec; owned by the caller).
struct Child {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
};

// The environment a child gets: ours, less PARVISEL_TOKEN and the unset names, plus the set pairs.
std::vector<std::string> child_environment(const Options& options);

Result<Child> spawn(const std::vector<std::string>& argv, const Options& options = {});

struct Finished {
  std::string out;
  std::string err;
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;      // the signal that ended it, else 0
};

// Runs the child to its end, collecting both outputs.
Result<Finished> run(const std::vector<std::string>& argv, const Options& options = {});

// Reads both pipes until each reaches end of file (one poll loop), then closes them.
void drain(Child& child, std::string& out, std::string& err);

// Waits for the child, retrying on EINTR; fills exit_code and signal.
Status wait(pid_t pid, Finished& into);

// How a child ended, learned without reaping it: until reap() its id, and the id of the group it
// leads, cannot be handed to another process, so signalling them stays safe.
struct Ended {
  int exit_code = -1;  // -1 when ended by a signal
  int signal = 0;
};

// block false: nullopt while the child still runs. Blocking waits are retried on EINTR.
Result<std::optional<Ended>> peek_end(pid_t pid, bool block);

// Collects a child that has ended (retrying on EINTR).
void reap(pid_t pid);

// A helper program of ours: beside the running executable first (where an installation puts it), else
// at built (where the build put it; empty: nowhere). Fails with "{name} is missing from this installation".
Result<std::filesystem::path> helper_program(std::string_view name, const std::filesystem::path& built);
// The same for a given executable path (tests).
Result<std::filesystem::path> helper_program_for(const std::filesystem::path& executable, std::string_view name,
                                                 const std::filesystem::path& built);

// Starts a child that nobody waits for: its output goes to the null device and a thread of its own
// collects it when it ends.
Status start_detached(const std::vector<std::string>& argv, Options options = {});

}  // namespace parvisel::process
