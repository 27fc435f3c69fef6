/*
 * Runs each session on a detached thread and leaves the caller a handle to it. Commands go in
 * through a channel, state comes back through the shared View, and pictures go to the callback on
 * the session's thread. Ending the handle queues Stop and drops both ends without waiting.
 */
#include "core/viewer/viewer.hpp"

#include "core/util/thread.hpp"
#include "core/viewer/session.hpp"

namespace parvisel::viewer {

Viewer Viewer::start(std::uint16_t port, std::string target_id, std::uint32_t width, std::uint32_t height, float scale,
                     FrameFn on_frame) {
  Viewer viewer;
  auto [sender, receiver] = chan::channel<Command>();
  viewer.commands_ = std::move(sender);
  // Copied, because the id itself is moved into the session's Start below.
  viewer.target_id_ = target_id;
  viewer.view_ = std::make_shared<SharedView>();
  // The thread shares ownership of the View, so it can still write there after the handle is gone.
  start_detached([start = Start{port, std::move(target_id), width, height, scale}, commands = std::move(receiver),
                  view = viewer.view_, on_frame = std::move(on_frame)]() mutable {
    auto ended = run_session(start, commands, *view, on_frame);
    if (!ended) view->update([&](View& v) { v.problem = shown(ended.error()); });
  });
  return viewer;
}

Viewer& Viewer::operator=(Viewer&& other) noexcept {
  if (this != &other) {
    end();
    commands_ = std::move(other.commands_);
    target_id_ = std::move(other.target_id_);
    view_ = std::move(other.view_);
  }
  return *this;
}

Viewer::~Viewer() { end(); }

void Viewer::end() {
  if (!commands_) return;
  // A session already over has nothing to stop.
  (void)commands_.send(Command::Stop{});
  commands_ = {};
  view_.reset();
}

bool Viewer::send(Command command) const { return commands_.send(std::move(command)); }

}  // namespace parvisel::viewer
