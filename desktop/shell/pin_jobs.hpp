#pragma once
// The PIN pad's two jobs: unlocking the private agents (choosing the account's PIN first when asked), and
// hiding them again followed by a new connect step.
// Threading: start_* return at once; the job bodies block on the network on detached workers and send
// their one outcome, then call the wake.
#include <string>

#include "core/util/channel.hpp"
#include "core/util/result.hpp"
#include "desktop/shell/connect.hpp"
#include "desktop/shell/wake.hpp"

namespace parvisel::shell {

// choosing: set the PIN, then unlock with it.
void pin_unlock_job(chan::Sender<Status> outcome, std::string base, std::string key, std::string pin, Wake wake,
                    bool choosing);
chan::Receiver<Status> start_pin_unlock(std::string base, std::string key, std::string pin, Wake wake, bool choosing);

// Forgets this process's unlock (whatever the service answers), then connects again.
void pin_lock_job(chan::Sender<ConnectResult> results, std::string base, std::string key, Wake wake, bool dark);
chan::Receiver<ConnectResult> start_pin_lock(std::string base, std::string key, Wake wake, bool dark);

}  // namespace parvisel::shell
