#pragma once
// The live view of one page of the lent browser: a session of its own, beside the lent browser's
// connection, that opens a DevTools websocket straight to the page, streams its screencast pictures to
// the panel and carries the owner's commands to the page. Each session is one detached thread that
// owns its socket, its callback and the receiving end of its commands; the Viewer handle holds only
// the sending end and the View, so dropping it never waits for the thread.
// The handle is used from one thread (the panel's); web_target and query_encode are pure.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "core/viewer/view.hpp"

namespace parvisel::viewer {

class Viewer {
 public:
  // Starts the session on the page target with this id of the browser whose DevTools endpoint is on
  // 127.0.0.1 at the port, and returns at once; nothing is contacted before. Width and height are the
  // wanted picture size in device pixels, scale the device pixels per page pixel. Every failure ends
  // up in the View's problem.
  static Viewer start(std::uint16_t port, std::string target_id, std::uint32_t width, std::uint32_t height, float scale,
                      FrameFn on_frame);

  Viewer(Viewer&& other) noexcept = default;
  Viewer& operator=(Viewer&& other) noexcept;
  // Sends Stop; the session ends at its next loop turn (after connecting, when it still is).
  ~Viewer();

  // Queues a command without blocking; false once the session has ended.
  bool send(Command command) const;
  const std::shared_ptr<SharedView>& view() const { return view_; }
  const std::string& target_id() const { return target_id_; }

 private:
  Viewer() = default;
  void end();

  CommandSender commands_;
  std::string target_id_;
  std::shared_ptr<SharedView> view_;
};

// The address to open for what the owner typed into the address bar: a web address as typed, a bare
// host name over https, anything else a web search.
std::string web_target(std::string_view text);

// Form encoding of search text: unreserved ASCII kept, space as "+", every other byte as "%XX".
std::string query_encode(std::string_view text);

}  // namespace parvisel::viewer

namespace parvisel {
using viewer::Viewer;
}  // namespace parvisel
