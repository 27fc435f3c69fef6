#include <algorithm>

#include "core/cloud/session.hpp"
#include "core/util/sse.hpp"

namespace parvisel::cloud {

namespace {

using std::chrono::seconds;

constexpr std::string_view kStreamPath = "/browser/stream";
constexpr seconds kLongestWait{30};

enum class Ended { Closed, Stopped, TooLarge };

// Reads events until the stream ends or fails. A line is capped by what the event being gathered can
// still take, so no event, its unfinished last line included, holds more than the cap.
Ended read_events(http::Stream& stream, const std::atomic<bool>& stop, viewer::SharedView& view,
                  const viewer::FrameFn& on_frame) {
  sse::Reader reader;
  for (;;) {
    auto line = stream.read_line(reader.room());
    if (stop) {
      stream.close();
      return Ended::Stopped;
    }
    if (!line) return http::line_too_long(line.error()) ? Ended::TooLarge : Ended::Closed;
    if (!*line) return Ended::Closed;
    auto event = reader.line(**line);
    if (!event) return Ended::TooLarge;
    if (!*event) continue;
    if (auto frame = apply(view, (*event)->name, (*event)->data); frame && on_frame) on_frame(std::move(*frame));
  }
}

// False when the stop flag was seen.
bool pause(seconds wait, const std::atomic<bool>& stop, const Sleep& sleep) {
  for (auto left = std::chrono::duration_cast<std::chrono::milliseconds>(wait); left.count() > 0; left -= kStep) {
    if (stop) return false;
    sleep(kStep);
  }
  return !stop;
}

bool begins_409(std::string_view failure) { return failure.size() >= 3 && failure.starts_with("409"); }

}  // namespace

std::string unreachable_text(std::string_view failure) {
  return "Can't reach the cloud browser (" + std::string(failure) + "). Trying again…";
}

void stream_loop(const std::atomic<bool>& stop, Link& link, viewer::SharedView& view, const viewer::FrameFn& on_frame,
                 const Sleep& sleep) {
  seconds base{1};
  auto back_off = [&](std::string problem) {
    view.update([&](viewer::View& v) { v.problem = viewer::shown(problem); });
    base = std::min(2 * base, kLongestWait);
    return base;
  };
  if (stop) return;
  for (;;) {
    if (link.stopped()) return;
    auto opened = link.agent_stream(kStreamPath, &stop);
    seconds wait{1};
    if (!opened) {
      if (stop) return;
      wait = back_off(begins_409(opened.error()) ? std::string(kOffText) : unreachable_text(opened.error()));
    } else {
      switch (read_events(**opened, stop, view, on_frame)) {
        case Ended::Stopped: return;
        case Ended::TooLarge:
          // A service that keeps sending oversized events is not fetched from once a second.
          wait = back_off(std::string(kTooLargeText));
          break;
        case Ended::Closed: base = seconds{1}; break;
      }
    }
    if (!pause(wait, stop, sleep)) return;
  }
}

}  // namespace parvisel::cloud
