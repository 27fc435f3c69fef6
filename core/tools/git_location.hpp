#pragma once
// Where the parts of a repository lie that git reads, looked at on disk before any git runs.
// A ".git" file may send git to a git folder elsewhere, a git folder may take its history and settings
// from another ("commondir") and borrow objects from others ("objects/info/alternates"). Looks at the
// disk only; any thread.
#include <filesystem>

namespace parvisel::tools {

// Whether git, taking entry as a repository (a ".git" file or folder, or a git folder itself), reads
// only inside share (canonical). Nothing at entry, or a part git could not use, counts as inside.
bool git_parts_inside(const std::filesystem::path& entry, const std::filesystem::path& share);

// Whether git, opening folder (a real path) as a remote on this computer, could be sent on to another
// repository's parts: a file in place of the folder (a "gitdir:" file), a .git file or link inside it,
// or in it or its .git folder a "commondir" or a list of borrowed objects. False when nothing is
// there: git finds no repository to open.
bool sends_git_on(const std::filesystem::path& folder);

// The path with links resolved as far as it exists and the rest made plain, without a trailing "/".
std::filesystem::path weakly_real(const std::filesystem::path& path);

}  // namespace parvisel::tools
