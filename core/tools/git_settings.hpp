#pragma once
// Which of a repository's own settings git may take from a shared folder, and the settings we force.
// The repository is the agent's to write in, so its own files (its config and worktree config) may
// hold only what can neither run a program nor reach past the shared folder; the owner's global and
// system settings are the owner's and stay in force. Pure functions of their inputs and the disk; any
// thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parvisel::tools {

using GitSettings = std::vector<std::pair<std::string, std::string>>;

// Given to every git we start, at command-line rank, so they win over every configuration file.
const GitSettings& forced_git_settings();

// The refusal when the settings cannot be read with certainty.
inline constexpr std::string_view kSettingsUnchecked =
    "the repository's settings could not be checked, so git does not run there";

// What a git does with the repository's remotes.
enum class RemoteUse {
  None,
  Fetch,  // reads a remote's repository (a pull)
  Push,   // pushes into one, which reads it too
};

struct SettingsCheck {
  std::optional<std::string> refused;  // the sentence refusing git, when it must not run
  GitSettings forced;                  // more settings to give this git, on top of forced_git_settings()
  // Repositories in the shared folder that this git would pull from or push into, starting git there
  // with none of our settings but those in `forced`: their own settings must pass too.
  std::vector<std::filesystem::path> remote_repositories;
};

// Checks the repository's own entries in listing (the bytes of `git config --list --show-scope -z`
// run in it, its includes not followed) for a repository whose top folder is top inside share (both
// canonical), for a git that uses its remotes as `use` says. A remote in a folder on this computer that
// such a git reads must send git on to no other repository's parts.
SettingsCheck check_settings(std::string_view listing, const std::filesystem::path& top,
                             const std::filesystem::path& share, RemoteUse use);

}  // namespace parvisel::tools
