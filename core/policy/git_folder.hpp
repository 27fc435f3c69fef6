#pragma once
// A repository's git folder (a .git, or a folder laid out as one: a bare repository, a separate git
// folder) holds every version ever committed of every file, private ones and the settings config.json
// links to among them; only the git tools go in, so the file tools know one by its name or its layout.
// Pure functions of their input and the disk; any thread.
#include <filesystem>
#include <string_view>

namespace parvisel::policy {

// Whether one name is ".git", as this system's volumes compare names.
bool git_folder_name(std::string_view name);

// Whether a name on the path is ".git".
bool has_git_folder_name(const std::filesystem::path& path);

// Whether git may take the folder for a git folder by its layout: a HEAD (anything but a link, or a link
// to a ref), and objects and refs that git may go into (folders, as git makes them) or a commondir
// naming where they are. Never less than git takes (git also wants HEAD to name a commit or a ref).
// HEAD is looked for first: most folders have none.
bool laid_out_as_git_folder(const std::filesystem::path& folder);

// Whether real (a real path within base, the real shared folder) is a git folder or lies inside one: a
// name ".git" anywhere on its path, or a folder laid out as one from base down to real itself.
// regular_file: real was seen to be a regular file, so only the folders above it are looked at.
bool within_git_folder(const std::filesystem::path& real, const std::filesystem::path& base, bool regular_file = false);

}  // namespace parvisel::policy
