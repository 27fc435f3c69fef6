#pragma once
// The settings file config.json links to (an owner who keeps it with their dotfiles), as a repository
// holds it. That file, and each temporary of its saves beside it (left for good by a save killed
// mid-write), carry the account key: no git of ours stages, commits, shows or diffs them. Looks at the
// disk only; any thread.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace parvisel::tools {

class LinkedSettings {
 public:
  // The file config.json links to, when it lies in the repository whose top folder is top (canonical).
  static std::optional<LinkedSettings> in(const std::filesystem::path& top);

  // Whether a path as git gives it (from the top folder, unquoted) lands on the file or on a temporary
  // of it, a folder link on its way included.
  bool holds(std::string_view path) const;

  // Pathspecs that keep a git add, diff or show from the file and from every temporary a save of it may
  // leave; none when they lie in one of the given submodules of the repository (paths from the top
  // folder), whose files an add never reads and where a pathspec would stop it.
  std::vector<std::string> exclusions(const std::vector<std::string>& submodules) const;

  // Why a commit may not run, when the paths it takes in (as git lists them after "-z") hold one.
  std::optional<std::string> commit_refusal(std::string_view listed) const;

 private:
  LinkedSettings(std::filesystem::path top, std::filesystem::path file)
      : top_(std::move(top)), file_(std::move(file)) {}

  std::filesystem::path top_;
  std::filesystem::path file_;  // canonical, within top_
};

// Why a pull in the repository whose top folder is top (canonical) may not run: the way from config.json
// to the settings it leads to, every link on it followed, meets an entry inside the repository. A pull
// writes only there, but there it may rewrite the file, make it where it is missing or ignored, or turn
// a link on the way to a file of its own.
std::optional<std::string> pull_refusal(const std::filesystem::path& top);

// The arguments of the git diff that lists what a commit takes in: the staged paths but deletions, which
// carry no content, NUL-separated.
inline const std::vector<std::string> kStagedPaths = {"diff", "--cached",     "--name-only",
                                                      "-z",   "--no-renames", "--diff-filter=d"};

}  // namespace parvisel::tools
