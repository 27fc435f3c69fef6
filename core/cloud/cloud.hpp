#pragma once
// The agent's own browser, running at the service, shown and driven in the side panel: a stream of
// pictures, page state and notices comes in over the agent link, and each owner command goes out as one
// post. A session is two detached threads (stream and control) sharing the View and a stop flag; they
// hold the link and the View, never the Cloud handle, so dropping the handle never waits for them.
// The handle is used from one thread (the panel's); the functions below are safe on any thread.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/link/link.hpp"
#include "core/util/json.hpp"
#include "core/util/result.hpp"
#include "core/viewer/view.hpp"

namespace parvisel::cloud {

class Cloud {
 public:
  // Starts both threads and returns at once; nothing is contacted before. The View starts with the
  // driver "agent".
  static Cloud start(std::shared_ptr<Link> link, std::uint32_t width, std::uint32_t height, viewer::FrameFn on_frame,
                     float scale);

  Cloud(Cloud&& other) noexcept = default;
  Cloud& operator=(Cloud&& other) noexcept;
  // Stops the session: the control thread ends at once unless a post is on its way, the stream thread
  // within a fraction of a second.
  ~Cloud();

  // Queues a command without blocking; false once the control thread has ended.
  bool send(viewer::Command command) const;
  const std::shared_ptr<viewer::SharedView>& view() const { return view_; }

 private:
  Cloud() = default;
  void end();

  viewer::CommandSender commands_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::shared_ptr<viewer::SharedView> view_;
};

// One post of a command: the path under the link's base and its JSON body.
struct Post {
  std::string path;
  Json body;
};

// The post for a command; none for Stop.
std::optional<Post> request(const viewer::Command& command);

// Applies one stream event to the View; a frame whose picture decodes is counted and given back for
// the caller to hand on outside the lock.
std::optional<viewer::Frame> apply(viewer::SharedView& view, std::string_view name, std::string_view data);

// The first post of a session: the panel's size. An answer's driver is taken; its ok and error are not
// looked at.
Status post_viewport(Link& link, std::uint32_t width, std::uint32_t height, viewer::SharedView& view, float scale);

}  // namespace parvisel::cloud

namespace parvisel {
using cloud::Cloud;
}  // namespace parvisel
