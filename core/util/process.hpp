#pragma once
// The one process runner: children start through posix_spawn with the null device as standard input,
// close-on-exec pipes for their output and no other descriptor of ours.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "core/util/result.hpp"

namespace parvisel::process {

struct Options {
  std::filesystem::path cwd;  // empty: the current folder
  std::vector<std::pair<std::string, std::string>> set_env;
  std::vector<std::string> unset_env;
  bool new_group = false;    // the child leads a process group of its own
  bool search_path = true;   // look argv[0] up in PATH when it holds no "/"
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

}  // namespace parvisel::process
