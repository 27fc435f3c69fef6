// The sweep of temporaries that writers killed in an earlier run left behind.
#include "core/config/sweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <span>
#include <string>
#include <vector>

#include "core/util/fs.hpp"

namespace parvisel::config {

namespace {

// The folders directly in folder, never through a link.
std::vector<fs::Fd> folders_in(int folder) {
  std::vector<fs::Fd> out;
  // Opens "." anew because fdopendir takes over the descriptor it is given and closedir closes it;
  // the caller's folder must stay open.
  const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return out;
  DIR* listing = ::fdopendir(listed);
  // A failed fdopendir has not taken the descriptor, so it is still ours to close.
  if (listing == nullptr) {
    ::close(listed);
    return out;
  }
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Whatever does not open as a folder is passed over, so plain files in the listing cause no
    // error.
    if (auto inner = fs::open_below(folder, std::span(&name, 1))) out.push_back(std::move(*inner));
  }
  ::closedir(listing);
  return out;
}

}  // namespace

void remove_stale_temps_below(int folder) {
  fs::remove_stale_temps(folder, fs::Temps::Fresh);
  const std::string updates = "updates", cache = "cache";
  // A folder that does not open, for instance because it was never made, is skipped and the sweep
  // goes on.
  if (auto below = fs::open_below(folder, std::span(&updates, 1)))
    fs::remove_stale_temps(below->get(), fs::Temps::Fresh);
  if (auto caches = fs::open_below(folder, std::span(&cache, 1))) {
    fs::remove_stale_temps(caches->get(), fs::Temps::Fresh);
    for (const fs::Fd& inner : folders_in(caches->get())) fs::remove_stale_temps(inner.get(), fs::Temps::Fresh);
  }
}

void remove_stale_temps_beside(const std::filesystem::path& file) {
  // Only the last part of the path is passed, as the names are looked up inside the opened folder.
  if (auto folder = fs::open_folder(file.parent_path()))
    fs::remove_stale_temps_of(folder->get(), file.filename().native());
}

}  // namespace parvisel::config
