// The shell's writers of config.json.
#include "desktop/shell/store.hpp"

#include <algorithm>
#include <utility>

#include "core/handed/handed.hpp"
#include "core/policy/share.hpp"

namespace parvisel::shell {

namespace {

// Load (checked), change, save, all under the lock. An unreadable file stops the writer before the
// change: saving would put the defaults and one setting in place of the owner's keys and shares.
template <class Change>
Status change_saved(Change change) {
  config::SaveLock lock;
  auto config = PARVISEL_TRY(Config::load_checked());
  change(config);
  return config.save();
}

}  // namespace

Status store_share(const std::filesystem::path& folder, std::optional<std::string>& refusal) {
  refusal.reset();
  return change_saved([&](Config& c) {
    const std::string name = config::share_name_for(c, folder);
    if (auto shared = config::share(c, name, folder, config::Mode::Ask); !shared) refusal = std::move(shared.error());
  });
}

Status store_unshare(std::string_view name) {
  return change_saved([&](Config& c) { std::erase_if(c.roots, [&](const Root& r) { return r.name == name; }); });
}

Status store_folder_mode(std::string_view name, config::Mode mode) {
  return change_saved([&](Config& c) {
    for (Root& r : c.roots)
      if (r.name == name) r.mode = mode;
  });
}

Status store_handed_root() {
  return change_saved([](Config& c) {
    (void)handed::ensure(c); /* unchanged when the root is there */
  });
}

Status store_agent(std::int64_t instance_id, std::string_view agent_name) {
  return change_saved([&](Config& c) {
    c.instance_id = instance_id;
    c.agent_name = std::string(agent_name);
    c.thread_id.reset();
  });
}

Status store_agent_cleared() {
  return change_saved([](Config& c) {
    c.instance_id.reset();
    c.thread_id.reset();
  });
}

Status store_agent_cleared_if(std::int64_t instance_id) {
  return change_saved([&](Config& c) {
    if (c.instance_id != instance_id) return;
    c.instance_id.reset();
    c.thread_id.reset();
  });
}

Status store_signin(const signin::Grant& grant) {
  return change_saved([&](Config& c) { signin::keep(c, grant); });
}

Result<TokensKept> store_tokens(std::string_view renewed_from, std::string_view key, std::string_view refresh_token,
                                std::int64_t key_expires_at) {
  config::SaveLock lock;
  auto config = PARVISEL_TRY(Config::load_checked());
  if (config.refresh_token.empty() || config.refresh_token != renewed_from) return TokensKept::Stale;
  config.key = std::string(key);
  config.refresh_token = std::string(refresh_token);
  config.key_expires_at = key_expires_at;
  PARVISEL_TRY(config.save());
  return TokensKept::Written;
}

ClearedTokens store_tokens_cleared() {
  ClearedTokens out;
  config::SaveLock lock;
  auto config = Config::load_checked();
  if (!config) {
    out.saved = fail(config.error());
    return out;
  }
  out.base = config::id_base(*config);
  out.key = std::exchange(config->key, {});
  out.refresh_token = std::exchange(config->refresh_token, {});
  config->key_expires_at = 0;
  out.saved = config->save();
  return out;
}

Status store_layout(bool bubbles) {
  return change_saved([&](Config& c) { c.layout = bubbles ? "bubbles" : "columns"; });
}

Status store_window(std::array<float, 4> bounds) {
  return change_saved([&](Config& c) { c.window = bounds; });
}

Status store_zoom(float factor) {
  return change_saved([&](Config& c) { c.zoom = factor; });
}

Status store_theme(std::string_view name) {
  return change_saved([&](Config& c) { c.theme = std::string(name); });
}

Status store_browser_path(std::string_view path) {
  return change_saved([&](Config& c) { c.browser.path = std::string(path); });
}

Status store_point_secs(std::uint32_t seconds) {
  return change_saved([&](Config& c) { c.browser.point_secs = seconds; });
}

Status store_browser_enabled(bool enabled) {
  return change_saved([&](Config& c) { c.browser.enabled = enabled; });
}

Status store_browser_allow(std::string_view capability, config::Level level) {
  return change_saved([&](Config& c) { c.browser.set_level(capability, level); });
}

std::optional<std::string> signin_save_notice(const Status& saved) {
  if (saved) return std::nullopt;
  return "You signed in, but Parvisel could not keep it in config.json (" + saved.error() +
         "). Fix the file or its folder, then sign in again.";
}

std::optional<std::string> signout_save_notice(const Status& saved) {
  if (saved) return std::nullopt;
  return "Parvisel could not remove your sign-in from config.json (" + saved.error() +
         "), so it may sign you in again at the next start. Fix the file or its folder, then sign out again.";
}

}  // namespace parvisel::shell
