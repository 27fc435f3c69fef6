#pragma once
// The sign-in's wait for the browser and the sign-out, as the window runs them.
// Threading: sign_out and start_signin_wait return without waiting on the network; the job bodies block
// and run on detached workers of their own. signin_wait_job sends its one outcome, then calls its wake.
#include <chrono>
#include <optional>
#include <string>

#include "core/signin/signin.hpp"
#include "core/util/channel.hpp"
#include "core/util/result.hpp"
#include "desktop/shell/wake.hpp"

namespace parvisel::shell {

inline constexpr std::chrono::seconds kSigninLimit{600};

using SigninOutcome = Result<signin::Grant>;

void signin_wait_job(chan::Sender<SigninOutcome> outcome, signin::Started started, Wake wake);
chan::Receiver<SigninOutcome> start_signin_wait(signin::Started started, Wake wake);

// A sign-in under way: its outcome's receiving end and the page the owner signs in on.
struct SigningIn {
  chan::Receiver<SigninOutcome> outcome;
  std::string url;
};
// Begins a sign-in at the configured service under this computer's name, opens its page in the
// browser and starts the wait. The failure text ("cannot listen for the sign-in: …") when it cannot.
Result<SigningIn> start_sign_in(Wake wake);

// Keeps a finished sign-in in config.json; the notice for the owner when it could not be kept (the
// window then stays on the sign-in screen instead of connecting without a key).
std::optional<std::string> keep_signin(const signin::Grant& grant);

// Revokes both tokens at the identity service; the outcome is not reported.
void signout_job(std::string base, std::string key, std::string refresh_token);

// Signs this computer out: clears the stored tokens first (no network, so nothing holds it), forgets
// the process's unlock of private agents, then revokes the cleared tokens on a worker. Gives the notice
// for the owner when config.json could not be cleared. The caller ends the session after it.
std::optional<std::string> sign_out();

}  // namespace parvisel::shell
