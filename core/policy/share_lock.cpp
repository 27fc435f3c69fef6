#include "core/policy/share_lock.hpp"

#include <algorithm>
#include <map>
#include <string>

#include "core/policy/path_text.hpp"
#include "core/util/fs.hpp"

namespace parvisel::policy {

namespace {

// One lock per canonical shared folder, alive while someone holds it.
std::shared_ptr<std::shared_mutex> lock_of(const std::filesystem::path& share) {
  // Never destroyed: detached workers may still take a lock while the process exits.
  static auto* registry_mutex = new std::mutex;
  static auto* registry_of = new std::map<std::string, std::weak_ptr<std::shared_mutex>>;
  std::lock_guard guard(*registry_mutex);
  auto& registry = *registry_of;
  std::erase_if(registry, [](const auto& entry) { return entry.second.expired(); });
  auto& slot = registry[share.native()];
  auto lock = slot.lock();
  if (!lock) {
    lock = std::make_shared<std::shared_mutex>();
    slot = lock;
  }
  return lock;
}

}  // namespace

ShareHold hold_for_git(const std::filesystem::path& share) {
  ShareHold hold;
  if (share.empty()) return hold;
  hold.keep_.push_back(lock_of(share));
  hold.git_.emplace(*hold.keep_.back());
  return hold;
}

ShareHold hold_for_write(const std::vector<config::Root>& roots, std::string_view root) {
  ShareHold hold;
  const config::Root* named = find_root(roots, root);
  if (named == nullptr) return hold;
  const auto folder = fs::canonical(named->path);
  if (!folder) return hold;  // nothing is written there
  std::vector<std::filesystem::path> shares;
  for (const config::Root& other : roots) {
    auto real = fs::canonical(other.path);
    if (real && (fs::is_within(*folder, *real) || fs::is_within(*real, *folder))) shares.push_back(std::move(*real));
  }
  // Always in the same order, so two writes holding several never wait on each other.
  std::sort(shares.begin(), shares.end());
  shares.erase(std::unique(shares.begin(), shares.end()), shares.end());
  for (const auto& share : shares) {
    hold.keep_.push_back(lock_of(share));
    hold.writes_.emplace_back(*hold.keep_.back());
  }
  return hold;
}

}  // namespace parvisel::policy
