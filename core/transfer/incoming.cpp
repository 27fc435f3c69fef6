/*
 * Keeps the unfinished files of the incoming folder within a common size limit and removes those
 * left untouched too long. Both jobs walk the folder through each_part, and a piece that fits is
 * passed on to receive.
 */
#include "core/transfer/incoming.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <string>

#include "core/config/config.hpp"
#include "core/transfer/transfer.hpp"

namespace parvisel::transfer {

namespace {

// Calls f(name, status) for each regular "*.part" file of the incoming folder, never following a link.
template <class F>
void each_part(F&& f) {
  const std::string folder = (config::dir() / "incoming").string();
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be opened, such as one not made yet, counts as holding no parts.
  if (dir == nullptr) return;
  const int fd = ::dirfd(dir);
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (!name.ends_with(".part")) continue;
    struct stat st{};
    if (::fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    f(fd, name, st);
  }
  ::closedir(dir);
}

}  // namespace

Result<Json> receive_within_cap(std::string_view id, std::uint64_t offset, std::string_view data) {
  // This transfer's own part is left out of the sum, because offset plus the new piece already
  // stands for it.
  const std::string own = std::string(id) + ".part";
  std::uint64_t others = 0;
  each_part([&](int, std::string_view name, const struct stat& st) {
    if (name != own) others += static_cast<std::uint64_t>(st.st_size);
  });
  // Base64 holds at most three bytes in four characters.
  const std::uint64_t piece = (static_cast<std::uint64_t>(data.size()) * 3 + 3) / 4;
  // The offset is tested alone first, so that a huge one cannot wrap the sum around to a small
  // number.
  if (offset > kPartsMax || others + offset + piece > kPartsMax)
    return fail("files still being received may hold at most " + std::to_string(kPartsMax / 1048576) +
                " MB together; save the ones already sent before sending more");
  return receive(id, offset, data);
}

void remove_stale_parts(std::chrono::seconds age) {
  const std::time_t now = std::time(nullptr);
  each_part([&](int fd, std::string_view name, const struct stat& st) {
    // Age is counted from the last modification, so a part still being written to stays. The name
    // is removed relative to the folder being walked.
    if (now - st.st_mtime >= age.count()) ::unlinkat(fd, std::string(name).c_str(), 0);
  });
}

}  // namespace parvisel::transfer
