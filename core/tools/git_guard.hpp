#pragma once
// The one gate every git this program starts passes first: tools, previews, plans and the broker.
// The repository in a shared folder is the agent's to write in (its .git through commands the owner
// approved), so just before each git starts the gate checks, against the disk as it is then, that git
// will read no repository outside the shared folder, no git folder outside a .git folder (the agent's
// file tools may have laid one out), no index path git itself never writes and, for a pull or push, no
// remote folder that sends git on to another repository, and take nothing from the repository's own
// settings (nor, for a pull or push, from the remote repository's) that could run a program or reach
// outside; then it gives the child with the settings and flags that hold git to that: no hooks, no
// file-system monitor, no external diff or text conversion, no work in submodules, no fetching of
// missing objects, discovery stopped at the shared folder. An add is kept from the settings file
// config.json links to and its save temporaries, a commit that would take one in is refused, and so is
// a pull that could change the settings. No state; any thread; start the child at once.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "core/tools/run.hpp"

namespace parvisel::tools {

struct GitRefusal {
  enum Kind {
    NoRepository,  // git found no repository there or could not run; text holds git's own words
    Outside,       // the repository, or a part of it that git reads, lies outside the shared folder
    Unsafe,        // the repository's own settings or index hold what git may not take from a shared folder,
                   // or its git folder is no .git folder
    Settings,      // a commit would take in the settings file config.json links to, or a temporary of it,
                   // or a pull could change the settings
  };
  Kind kind;
  std::string text;  // for the agent
};

struct GuardedGit {
  ChildSpec child;            // "git", the arguments with the gate's flags, and the environment
  std::filesystem::path top;  // the repository's top folder, canonical
};

// git with args (without the program name) in dir, a folder inside share (the shared folder), or why
// git must not run there.
Expected<GuardedGit, GitRefusal> guard_git(const std::vector<std::string>& args, const std::filesystem::path& dir,
                                           const std::filesystem::path& share);

// What the agent is told about a git run that did not exit 0: git's own output, trimmed and cut to
// 400 characters, or "git could not run: " and why it could not start.
std::string git_failure(const RawRun& run);

}  // namespace parvisel::tools
