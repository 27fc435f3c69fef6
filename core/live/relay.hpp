#pragma once
// The live relay thread: a socket.io connection that tells this computer at once when a message,
// a reaction or the agent's turn status changes in one of its threads.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/event/event.hpp"
#include "core/plane/plane.hpp"
#include "core/util/json.hpp"

namespace parvisel::live {

// The relay event as an Event, for the three names this computer knows.
std::optional<Event> to_event(std::string_view name, const Json& data);

// The waits of the relay loop; tests shorten them.
struct Timing {
  std::function<void(std::chrono::milliseconds)> sleep;       // empty: the thread sleeps
  std::function<std::chrono::steady_clock::time_point()> now;  // empty: the monotonic clock
  std::chrono::milliseconds first_read{20000};  // read time-out until the relay's open packet
  std::chrono::milliseconds margin{5000};       // added to the relay's ping interval and ping time-out
};

// Runs until the Plane is stopped or the UI channel's receiving end is gone.
void run(std::shared_ptr<Plane> plane, EventSender events, const Timing& timing = {});

}  // namespace parvisel::live
