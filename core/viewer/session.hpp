#pragma once
// The inside of one live-view session: its page socket and counters, the set-up, the owner's commands
// and the page's events. Everything here runs on the session's own thread; the View's lock is taken
// only to write one field and never across a send, a read or the frame callback.
#include <cstdint>
#include <string>
#include <string_view>

#include "core/util/json.hpp"
#include "core/util/result.hpp"
#include "core/util/ws.hpp"
#include "core/viewer/view.hpp"

namespace parvisel::viewer {

// What Viewer::start was given.
struct Start {
  std::uint16_t port = 0;
  std::string target_id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float scale = 1;
};

struct Session {
  ws::Socket socket;
  SharedView& view;
  const FrameFn& on_frame;
  std::uint64_t ids = 0;     // the last message id sent; the first is 1
  std::uint64_t frames = 0;  // frames handed on so far

  // Sends one DevTools command without waiting for its answer: every answer and event is read by the
  // loop. Fails only when the send does.
  Status call(std::string_view method, Json params);
};

// The whole session: connecting, set-up, the loop until Stop or the channel's end, and the screencast's
// stop. Gives the failure that ended it, if one did.
Status run_session(const Start& start, CommandReceiver& commands, SharedView& view, const FrameFn& on_frame);

// Lays the page out at the picture's size in page pixels and (re)starts the screencast at most at that
// size in device pixels. A scale of 0 or below counts as 1.
Status set_up_screencast(Session& s, std::uint32_t width, std::uint32_t height, float scale);

// Carries one command (not Stop) to the page; fails when a send does.
Status carry_out(Session& s, const Command& command);

// Handles one text message from the page: answers, navigation, loads and screencast frames.
void handle_message(Session& s, std::string_view text);

}  // namespace parvisel::viewer
