#include "core/policy/share_lock.hpp"

#include <algorithm>
#include <map>
#include <string>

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

ShareHold hold_for_write(const std::vector<config::Root>& roots, const std::filesystem::path& target) {
  std::vector<std::filesystem::path> shares;
  for (const config::Root& root : roots) {
    auto real = fs::canonical(root.path);
    if (real && fs::is_within(target, *real)) shares.push_back(std::move(*real));
  }
  // Always in the same order, so two writes holding several never wait on each other.
  std::sort(shares.begin(), shares.end());
  shares.erase(std::unique(shares.begin(), shares.end()), shares.end());
  ShareHold hold;
  for (const auto& share : shares) {
    hold.keep_.push_back(lock_of(share));
    hold.writes_.emplace_back(*hold.keep_.back());
  }
  return hold;
}

}  // namespace parvisel::policy
