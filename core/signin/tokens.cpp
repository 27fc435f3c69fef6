// The key and its renewal: reading the identity service's token answer, refreshing, revoking.
#include <chrono>
#include <limits>

#include "core/platform/opener.hpp"
#include "core/plane/plane.hpp"
#include "core/signin/signin.hpp"
#include "core/util/http.hpp"

namespace parvisel::signin {

namespace {

using namespace std::chrono_literals;

constexpr auto kConnectTimeout = 30s;
constexpr auto kOverallTimeout = 60s;

// A clock set before 1970 reads as 0, so no caller has to work with a negative time.
std::int64_t unix_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  return seconds < 0 ? 0 : seconds;
}

// Tests against the limit before adding, because signed overflow is undefined; a huge lifetime
// from the service then pins the expiry at the largest value instead of wrapping into the past.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  if (b > 0 && a > std::numeric_limits<std::int64_t>::max() - b) return std::numeric_limits<std::int64_t>::max();
  if (b < 0 && a < std::numeric_limits<std::int64_t>::min() - b) return std::numeric_limits<std::int64_t>::min();
  return a + b;
}

// Compares whole space-separated words, so "parvisel:use" is found in "id:profile parvisel:use" on
// the second pass but not in "parvisel:user". With no space left, substr takes all that remains
// and the npos test ends the loop.
bool has_word(std::string_view scope, std::string_view word) {
  for (;;) {
    const size_t space = scope.find(' ');
    if (scope.substr(0, space) == word) return true;
    if (space == std::string_view::npos) return false;
    scope.remove_prefix(space + 1);
  }
}

}  // namespace

Result<Grant> grant_of(const Json& answer) {
  auto token = json::string_at(answer, "token");
  if (!token || token->empty()) return fail("Yeb ID did not hand over a key");
  // An answer without a scope reads as empty text and is turned down as well.
  if (!has_word(json::string_at(answer, "scope").value_or(""), kScopeWord))
    return fail("this account was not given \"Run your Parvisel agents\"");
  Grant grant;
  grant.token = std::move(*token);
  grant.refresh_token = json::string_at(answer, "refresh_token").value_or("");
  // A missing expires_in, or one that as_i64 cannot read, falls back to the default of 30 days.
  std::int64_t lifetime = kDefaultLifetime;
  if (const Json* expires = json::find(answer, "expires_in"))
    lifetime = json::as_i64(*expires).value_or(kDefaultLifetime);
  grant.key_expires_at = saturating_add(unix_now(), lifetime);
  if (const Json* account = json::find(answer, "account"))
    grant.account_email = json::string_at(*account, "email").value_or("");
  return grant;
}

void keep(Config& config, const Grant& grant) {
  config.key = grant.token;
  config.refresh_token = grant.refresh_token;
  config.key_expires_at = grant.key_expires_at;
  // The answer need not name the account; the address already known then stays.
  if (!grant.account_email.empty()) config.account_email = grant.account_email;
}

Refresh refresh(Config& config) { return refresh(config, unix_now()); }

Refresh refresh(Config& config, std::int64_t now) {
  if (config.refresh_token.empty() || config.key_expires_at <= 0) return Refresh::Nothing;
  // With an expiry of 1000000, a now of 740800 leaves exactly 259200 seconds and nothing happens;
  // one second later 259199 remain and the renewal starts. A key already expired gives a negative
  // remainder and is renewed too.
  if (saturating_add(config.key_expires_at, -now) >= kRefreshWindow) return Refresh::Nothing;

  http::Agent agent(http::Limits{.connect = kConnectTimeout, .overall = kOverallTimeout});
  Json body = Json::object();
  body["grant_type"] = "refresh_token";
  body["refresh_token"] = config.refresh_token;
  body["client_id"] = std::string(kClientId);
  auto answer = agent.post_json(config::id_base(config) + "/token", {}, body);
  if (!answer) {
    const long status = answer.error().status;
    return status == 400 || status == 401 ? Refresh::Refused : Refresh::Failed;
  }
  auto value = json::parse_strict(answer->body);
  if (!value) return Refresh::Failed;
  // Parsing and checking finish before keep touches the configuration, so a bad answer leaves the
  // old key in place.
  auto grant = grant_of(*value);
  if (!grant) return Refresh::Failed;
  keep(config, *grant);
  return Refresh::Renewed;
}

void revoke(std::string_view base, std::string_view token) {
  if (token.empty()) return;
  http::Agent agent(http::Limits{.connect = kConnectTimeout, .overall = kOverallTimeout});
  // Signing out goes on whatever the service answers: there is nothing the owner could do about it.
  (void)agent.post_empty(http::without_trailing_slashes(base) + "/logout-token", {http::bearer(token)});
}

bool open_browser(std::string_view address) { return platform::open_external(address); }

}  // namespace parvisel::signin
