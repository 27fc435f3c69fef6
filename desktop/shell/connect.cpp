// The connect step and the agents' looks.
#include "desktop/shell/connect.hpp"

#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/chat/phrases.hpp"
#include "core/plane/plane.hpp"
#include "core/signin/signin.hpp"
#include "core/util/text.hpp"
#include "core/util/thread.hpp"
#include "desktop/shell/store.hpp"

namespace parvisel::shell {

namespace {

// One renewal at a time in the process. Never destroyed: detached connect jobs may still wait on it
// while the process exits.
std::mutex& renewal_mutex() {
  static auto* mutex = new std::mutex;
  return *mutex;
}

void take_tokens(Config& into, const Config& from) {
  into.key = from.key;
  into.refresh_token = from.refresh_token;
  into.key_expires_at = from.key_expires_at;
  into.account_email = from.account_email;
}

std::string unreadable(const std::string& error) {
  return error + ". Parvisel changes nothing in it: mend or move the file, then sign in again.";
}

// Renews the key when it is due. A connect that waited for another one's renewal starts from the stored
// tokens, finds them fresh and sends nothing: a refresh token is sent once, never by two jobs at once
// (a service that rotates refresh tokens may end the whole sign-in when a used one comes back).
signin::Refresh renew(Config& config) {
  std::lock_guard one(renewal_mutex());
  auto stored = Config::load_checked();
  if (!stored) return signin::Refresh::Failed;
  take_tokens(config, *stored);
  const std::string sent = config.refresh_token;
  const signin::Refresh outcome = signin::refresh(config);
  if (outcome != signin::Refresh::Renewed) return outcome;
  auto kept = store_tokens(sent, config.key, config.refresh_token, config.key_expires_at);
  if (kept && *kept == TokensKept::Stale) {
    // Signed out (or in again) while the renewal was under way: the new tokens belong to no one.
    const std::string base = config::id_base(config);
    signin::revoke(base, config.refresh_token);
    signin::revoke(base, config.key);
    take_tokens(config, Config::load());
    return signin::Refresh::Nothing;
  }
  return outcome;  // a failed save leaves this connect with the renewed key all the same
}

bool api_base_set() {
  const char* value = std::getenv("PARVISEL_API_BASE");
  return value != nullptr && *value != '\0' && text::valid_utf8(value);
}

bool has_id(const Json& instance, std::int64_t id) { return json::as_i64(json::at_or_null(instance, "id")) == id; }

// The desk with the chosen agent, from config.json as it is now: the owner may have removed a share or
// signed out while the network answered.
ConnectResult connected(std::int64_t id) {
  auto now = Config::load_checked();
  if (!now) return NotSignedIn{unreadable(now.error())};
  if (now->key.empty()) return NotSignedIn{};
  return Connected{std::move(*now), id};
}

}  // namespace

std::filesystem::path faces_dir() { return config::dir() / "cache" / "faces"; }

std::vector<AgentRow> agent_looks(const std::vector<Json>& instances, bool dark) {
  std::vector<AgentRow> rows;
  rows.reserve(instances.size());
  const std::filesystem::path faces = faces_dir();
  for (const Json& instance : instances)
    rows.push_back(AgentRow{look::look_of(faces, instance, dark), json::string_at(instance, "state").value_or("")});
  return rows;
}

ConnectResult connect_plane(bool dark) {
  auto loaded = Config::load_checked();
  if (!loaded) return NotSignedIn{unreadable(loaded.error())};
  // The handed root is not put back here: an owner who stopped sharing it keeps it stopped until they
  // hand files again.
  Config config = std::move(*loaded);

  if (renew(config) == signin::Refresh::Refused) return NotSignedIn{std::string(kSigninEnded)};
  if (config.key.empty()) return NotSignedIn{};
  if (api_base_set() && config.instance_id) return connected(*config.instance_id);

  const Plane plane(config::id_base(config), config.key);
  auto listed = plane.instances_and_privacy();

  std::optional<std::string> message;
  if (config.instance_id) {
    if (!listed) return connected(*config.instance_id);  // a chosen agent works while the listing fails
    for (const Json& instance : listed->instances)
      if (has_id(instance, *config.instance_id)) return connected(*config.instance_id);
    (void)store_agent_cleared_if(*config.instance_id);  // the picker follows either way
    message = (config.agent_name.empty() ? std::string("That agent") : config.agent_name) +
              " is private. Unlock private agents to open it.";
  }

  if (!listed) {
    const std::string why = chat::plain_net(plane::owner_words(listed.error()));
    return ChooseAgent{{}, "Could not list your agents: " + why, false, false};
  }
  ChooseAgent choose{agent_looks(listed->instances, dark), std::move(message), listed->has_pin, listed->unlocked};
  if (!choose.message && choose.rows.empty() && !choose.has_pin)
    choose.message = "This account has no agents yet. Make one at " + config::id_base(config) + ".";
  return choose;
}

// A thread entry point: it owns its inputs for as long as it runs.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void connect_job(chan::Sender<ConnectResult> results, Wake wake, bool dark) {
  (void)results.send(connect_plane(dark));  // a receiver that is gone no longer wants it
  if (wake) wake();
}

chan::Receiver<ConnectResult> start_connect(Wake wake, bool dark) {
  auto [tx, rx] = chan::channel<ConnectResult>();
  start_detached(connect_job, std::move(tx), std::move(wake), dark);
  return std::move(rx);
}

// A thread entry point: it owns its inputs for as long as it runs.
// NOLINTBEGIN(performance-unnecessary-value-param)
void instances_job(chan::Sender<look::Look> looks, std::string base, std::string key, Wake wake,
                   std::int64_t instance_id, bool dark) {
  // NOLINTEND(performance-unnecessary-value-param)
  const Plane plane(base, std::move(key));
  auto listed = plane.instances_and_privacy();
  if (!listed) return;
  for (const Json& instance : listed->instances) {
    if (!has_id(instance, instance_id)) continue;
    (void)looks.send(look::look_of(faces_dir(), instance, dark));  // a receiver that is gone no longer wants it
    if (wake) wake();
    return;
  }
}

chan::Receiver<look::Look> start_instances(std::string base, std::string key, Wake wake, std::int64_t instance_id,
                                           bool dark) {
  auto [tx, rx] = chan::channel<look::Look>();
  start_detached(instances_job, std::move(tx), std::move(base), std::move(key), std::move(wake), instance_id, dark);
  return std::move(rx);
}

}  // namespace parvisel::shell
