#pragma once
// A repository's .git (its git folder, or a file naming one) holds every version ever committed of every
// file, private ones and the settings config.json links to among them; only the git tools go in, so the
// file tools know it by its name. Pure functions of their input; any thread.
#include <filesystem>
#include <string_view>

namespace parvisel::policy {

// Whether one name is ".git", as this system's volumes compare names.
bool git_folder_name(std::string_view name);

// Whether a name on the path is ".git".
bool has_git_folder_name(const std::filesystem::path& path);

}  // namespace parvisel::policy
