#pragma once
// The configuration folder's own temporaries: what writers killed mid-write (a crash, kill -9) left.
// Called once at start, before any writer of this process runs.

namespace parvisel::config {

// Removes the stale temporaries (fs::remove_stale_temps) in the open configuration folder, its "updates"
// and its "cache" folders and each folder directly in "cache"; never through a link.
void remove_stale_temps_below(int folder);

}  // namespace parvisel::config
