#pragma once
// The git commands of the tools: short read-only ones with their output, and finding a call's
// repository without leaving the shared folder. Every git here starts through the git guard.
#include <filesystem>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/tools/call.hpp"
#include "core/tools/run.hpp"
#include "core/util/result.hpp"

namespace parvisel::tools {

struct GitOutput {
  std::string output;
  bool cut = false;
};

// git with these arguments in dir, a folder inside share (the shared folder), stopped after 30
// seconds. Fails with the guard's refusal, with "git could not run: ...", or with git's own trimmed
// output (at most 400 characters, possibly empty) when it does not exit 0.
Result<GitOutput> git_output(const std::filesystem::path& dir, const std::filesystem::path& share,
                             const std::vector<std::string>& args);

// The same, with git's whole output as bytes (up to 8 MiB; more fails), for the tools' own use.
Result<std::string> git_bytes(const std::filesystem::path& dir, const std::filesystem::path& share,
                              const std::vector<std::string>& args);

struct Repo {
  std::filesystem::path top;    // canonical top folder; git commands run here
  std::string shown;            // the shown form of the folder the agent named
  std::filesystem::path share;  // the shared folder, canonical; git stays inside it
};

// The repository around the call's folder; refused when it, or a part of it git reads, lies outside
// the shared folder, or when its own settings are not ones git may take from a shared folder.
Result<Repo> git_repo(const std::vector<config::Root>& roots, const Call& call);

}  // namespace parvisel::tools
