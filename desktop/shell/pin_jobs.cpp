// The PIN pad's jobs.
#include "desktop/shell/pin_jobs.hpp"

#include <utility>

#include "core/plane/plane.hpp"
#include "core/util/thread.hpp"

namespace parvisel::shell {

// A thread entry point: it owns its inputs for as long as it runs.
// NOLINTBEGIN(performance-unnecessary-value-param)
void pin_unlock_job(chan::Sender<Status> outcome, std::string base, std::string key, std::string pin, Wake wake,
                    bool choosing) {
  // NOLINTEND(performance-unnecessary-value-param)
  auto plane = Plane::create(base, std::move(key));
  Status result = choosing ? plane->set_pin(pin) : Status{};
  if (result) result = plane->unlock(pin);
  (void)outcome.send(std::move(result));  // dropped when the pad was closed
  if (wake) wake();
}

chan::Receiver<Status> start_pin_unlock(std::string base, std::string key, std::string pin, Wake wake, bool choosing) {
  auto [tx, rx] = chan::channel<Status>();
  start_detached(pin_unlock_job, std::move(tx), std::move(base), std::move(key), std::move(pin), std::move(wake),
                 choosing);
  return std::move(rx);
}

// A thread entry point: it owns its inputs for as long as it runs.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void pin_lock_job(chan::Sender<ConnectResult> results, std::string base, std::string key, Wake wake, bool dark) {
  (void)Plane::create(base, std::move(key))->lock();  // the local unlock is forgotten whatever the answer
  (void)results.send(connect_plane(dark));
  if (wake) wake();
}

chan::Receiver<ConnectResult> start_pin_lock(std::string base, std::string key, Wake wake, bool dark) {
  auto [tx, rx] = chan::channel<ConnectResult>();
  start_detached(pin_lock_job, std::move(tx), std::move(base), std::move(key), std::move(wake), dark);
  return std::move(rx);
}

}  // namespace parvisel::shell
