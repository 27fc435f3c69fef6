#pragma once
// The two threads of a cloud session, as functions a test can run on its own thread with its own
// clock. Both return when the session is over; neither holds the View's lock across a network call.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>

#include "core/cloud/cloud.hpp"

namespace parvisel::cloud {

inline constexpr std::string_view kOffText =
    "The cloud browser is off for this agent. Turn it on in the agent's settings.";
// The problem shown while the stream cannot be opened; {} is the failure.
std::string unreachable_text(std::string_view failure);
// The problem shown when one event outgrew the stream's buffer.
inline constexpr std::string_view kTooLargeText = "The cloud browser sent an event larger than 32 MiB. Trying again…";

// The waits between stream attempts are cut into steps of this length, the stop flag read before each.
inline constexpr std::chrono::milliseconds kStep{250};
using Sleep = std::function<void(std::chrono::milliseconds)>;

// Holds the stream open, applying its events and handing frames on, and reconnects with back-off until
// the stop flag or the link's own stop is seen.
void stream_loop(const std::atomic<bool>& stop, Link& link, viewer::SharedView& view, const viewer::FrameFn& on_frame,
                 const Sleep& sleep);

// Sizes the browser, then posts the commands one at a time in order until Stop, the stop flag or the
// channel's end.
void control_loop(viewer::CommandReceiver& commands, Link& link, viewer::SharedView& view, std::uint32_t width,
                  std::uint32_t height, float scale, const std::atomic<bool>& stop);

}  // namespace parvisel::cloud
