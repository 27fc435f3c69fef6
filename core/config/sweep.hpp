#pragma once
// The temporaries that writers killed mid-write (a crash, kill -9) left in the configuration folder, and
// beside the file config.json links to. Called once at start, before any writer of this process runs.
#include <filesystem>

namespace parvisel::config {

// Removes the stale temporaries (fs::remove_stale_temps) in the open configuration folder, its "updates"
// and its "cache" folders and each folder directly in "cache"; never through a link.
void remove_stale_temps_below(int folder);

// Removes the stale temporaries of saves of `file` (the regular file config.json links to, a real path)
// in its folder: those of that file only, the folder being the owner's.
void remove_stale_temps_beside(const std::filesystem::path& file);

}  // namespace parvisel::config
