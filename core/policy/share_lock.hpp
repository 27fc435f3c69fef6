#pragma once
// Agent writes and the gits this program starts never overlap in one shared folder. The git gate
// checks a repository's own settings and index just before git starts; a write landing between that
// check and git reading them would slip past the gate, and a git (a pull's checkout) landing between a
// write's check of its path and the write could change what was checked. A git holds its shared folder
// from the check until it ends; a write holds, from before its check until it lands, every shared
// folder its target may lie in, since shares may nest. Gits share, writes exclude. Process-wide; any
// thread; never held across a wait for the owner.
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"

namespace parvisel::policy {

class ShareHold {
 public:
  ShareHold() = default;
  ShareHold(ShareHold&&) = default;
  ShareHold& operator=(ShareHold&&) = delete;  // would drop the mutexes before their locks

 private:
  friend ShareHold hold_for_git(const std::filesystem::path& share);
  friend ShareHold hold_for_write(const std::vector<config::Root>& roots, std::string_view root);

  std::vector<std::shared_ptr<std::shared_mutex>> keep_;  // declared first: outlives the locks
  std::vector<std::unique_lock<std::shared_mutex>> writes_;
  std::optional<std::shared_lock<std::shared_mutex>> git_;
};

// Held while a git checked for `share` (canonical) runs; nothing is held for an empty path.
[[nodiscard]] ShareHold hold_for_git(const std::filesystem::path& share);

// Held while an agent's write in the shared folder named root is checked and lands: that folder and
// every shared folder that contains it or lies within it, one of which holds any target the write's
// path may resolve to.
[[nodiscard]] ShareHold hold_for_write(const std::vector<config::Root>& roots, std::string_view root);

}  // namespace parvisel::policy
