#pragma once
// The shell's writers of config.json: each changes one setting under the configuration lock (load,
// change, atomic save) and returns the save's outcome. A config.json that exists but does not read or
// parse is never rewritten: the writer fails and leaves it as it is. Any thread; each call blocks only
// for the lock and the file.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/config/config.hpp"
#include "core/signin/signin.hpp"
#include "core/util/result.hpp"

namespace parvisel::shell {

// The folder under a free share name with mode "ask". A refusal (a folder that is never shared) goes to
// `refusal` and the file is rewritten unchanged.
Status store_share(const std::filesystem::path& folder, std::optional<std::string>& refusal);
// Every root of that name removed; other roots keep their order.
Status store_unshare(std::string_view name);
// Every root of that name gets the mode.
Status store_folder_mode(std::string_view name, config::Mode mode);
// The "handed" root, when no root has that name (the folder is made too).
Status store_handed_root();

Status store_agent(std::int64_t instance_id, std::string_view agent_name);  // the thread is forgotten
Status store_agent_cleared();                                                 // agent and thread
// Only while the chosen agent is still this one: a connect that listed agents before the owner chose
// another must not clear the new choice.
Status store_agent_cleared_if(std::int64_t instance_id);

Status store_signin(const signin::Grant& grant);

// Renewed tokens are written only while config.json still holds the refresh token they were renewed
// from (compared under the lock), so a renewal that finishes after a sign-out or after another renewal
// never brings old or unknown tokens back.
enum class TokensKept { Written, Stale };
Result<TokensKept> store_tokens(std::string_view renewed_from, std::string_view key, std::string_view refresh_token,
                                std::int64_t key_expires_at);

// What sign-out took out of config.json: the tokens to revoke, read from the same load that cleared them.
struct ClearedTokens {
  std::string base;  // the identity service's base
  std::string key;
  std::string refresh_token;
  Status saved;  // an unreadable file is a failure too; its tokens are then unknown (empty)
};
// key, refresh_token and key_expires_at cleared; account_email kept.
ClearedTokens store_tokens_cleared();

Status store_layout(bool bubbles);
Status store_window(std::array<float, 4> bounds);  // x, y, width, height
Status store_zoom(float factor);
Status store_theme(std::string_view name);  // a palette name, or "" to follow the system
Status store_browser_path(std::string_view path);
Status store_point_secs(std::uint32_t seconds);
Status store_browser_enabled(bool enabled);
Status store_browser_allow(std::string_view capability, config::Level level);

// The owner's notice when a sign-in or a sign-out could not be kept in config.json; none on success.
std::optional<std::string> signin_save_notice(const Status& saved);
std::optional<std::string> signout_save_notice(const Status& saved);

}  // namespace parvisel::shell
