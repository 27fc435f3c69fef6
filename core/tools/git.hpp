#pragma once
// The git commands of the tools: short read-only ones with their output, and finding a call's
// repository without leaving the shared folder.
#include <filesystem>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/tools/call.hpp"
#include "core/tools/run.hpp"
#include "core/util/result.hpp"

namespace parvisel::tools {

// Makes a git child unable to run programs named in the repository it works on (in dir): no hooks, no
// file-system monitor, no clean, smudge or process filters of the repository's own settings, no
// external diff or text conversion drivers. Settings go through git's own environment, so the argument
// list stays as given apart from the diff flags of diff, show and log. When the repository's filters
// cannot be read with certainty, the child is given a setting git refuses, so it does not run at all.
void guard_git(ChildSpec& child, const std::filesystem::path& dir);

struct GitOutput {
  std::string output;
  bool cut = false;
};

// git with these arguments in dir, stopped after 30 seconds. Fails with "git could not run: ..." or
// with git's own trimmed output (at most 400 characters, possibly empty) when it does not exit 0.
Result<GitOutput> git_output(const std::filesystem::path& dir, const std::vector<std::string>& args);

struct Repo {
  std::filesystem::path top;  // canonical top folder; git commands run here
  std::string shown;          // the shown form of the folder the agent named
};

// The repository around the call's folder; refused when its top folder or its git folder lies outside
// the shared folder.
Result<Repo> git_repo(const std::vector<config::Root>& roots, const Call& call);

}  // namespace parvisel::tools
