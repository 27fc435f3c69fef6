/*
 * Builds and ends the handle of a browser session. The start creates the command channel, the stop
 * flag and the View and gives two detached threads their shares; the end, reached from the
 * destructor and from move assignment, raises the flag, wakes the control thread and drops the
 * handle's own shares.
 */
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/cloud/session.hpp"
#include "core/util/thread.hpp"

namespace parvisel::cloud {

Cloud Cloud::start(std::shared_ptr<Link> link, std::uint32_t width, std::uint32_t height, viewer::FrameFn on_frame,
                   float scale) {
  Cloud cloud;
  auto [sender, receiver] = chan::channel<viewer::Command>();
  cloud.commands_ = std::move(sender);
  cloud.stop_ = std::make_shared<std::atomic<bool>>(false);
  cloud.view_ = std::make_shared<viewer::SharedView>(viewer::View{.driver = "agent"});

  start_detached([stop = cloud.stop_, link, view = cloud.view_, on_frame = std::move(on_frame)] {
    stream_loop(*stop, *link, *view, on_frame, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
  });
  // The link is moved only here, because the first thread needed its own copy.
  start_detached([commands = std::move(receiver), link = std::move(link), view = cloud.view_, width, height, scale,
                  stop = cloud.stop_]() mutable { control_loop(commands, *link, *view, width, height, scale, *stop); });
  return cloud;
}

Cloud& Cloud::operator=(Cloud&& other) noexcept {
  if (this != &other) {
    end();
    commands_ = std::move(other.commands_);
    stop_ = std::move(other.stop_);
    view_ = std::move(other.view_);
  }
  return *this;
}

Cloud::~Cloud() { end(); }

void Cloud::end() {
  // Null after an earlier end or a move, so the destructor of a moved-from handle does nothing.
  if (!stop_) return;
  // Raised before Stop is queued, so that commands still ahead of Stop are dropped, not posted.
  stop_->store(true);
  // A control thread already gone has nothing to stop.
  (void)commands_.send(viewer::Command::Stop{});
  commands_ = {};
  stop_.reset();
  view_.reset();
}

bool Cloud::send(viewer::Command command) const { return commands_.send(std::move(command)); }

}  // namespace parvisel::cloud
