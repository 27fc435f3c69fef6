// The sign-in's wait and the sign-out.
#include "desktop/shell/signin_jobs.hpp"

#include <utility>

#include "core/plane/plane.hpp"
#include "core/util/thread.hpp"
#include "desktop/shell/store.hpp"

namespace parvisel::shell {

// A thread entry point: it owns its inputs for as long as it runs.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void signin_wait_job(chan::Sender<SigninOutcome> outcome, signin::Started started, Wake wake) {
  (void)outcome.send(signin::Started::wait(std::move(started), kSigninLimit));  // dropped after "Cancel"
  if (wake) wake();
}

chan::Receiver<SigninOutcome> start_signin_wait(signin::Started started, Wake wake) {
  auto [tx, rx] = chan::channel<SigninOutcome>();
  start_detached(signin_wait_job, std::move(tx), std::move(started), std::move(wake));
  return std::move(rx);
}

Result<SigningIn> start_sign_in(Wake wake) {
  const Config config = Config::load();
  auto started = PARVISEL_TRY(signin::begin(config::id_base(config), config.machine_name()));
  std::string url = started.url;
  (void)signin::open_browser(url);  // the page offers "Copy link" and "Open the browser again"
  return SigningIn{start_signin_wait(std::move(started), std::move(wake)), std::move(url)};
}

std::optional<std::string> keep_signin(const signin::Grant& grant) { return signin_save_notice(store_signin(grant)); }

// A thread entry point: it owns its inputs for as long as it runs.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void signout_job(std::string base, std::string key, std::string refresh_token) {
  // The refresh token first: it is the one that could mint new keys.
  signin::revoke(base, refresh_token);
  signin::revoke(base, key);
}

std::optional<std::string> sign_out() {
  ClearedTokens cleared = store_tokens_cleared();
  plane::forget_unlock();
  if (!cleared.key.empty() || !cleared.refresh_token.empty())
    start_detached(signout_job, std::move(cleared.base), std::move(cleared.key), std::move(cleared.refresh_token));
  return signout_save_notice(cleared.saved);
}

}  // namespace parvisel::shell
