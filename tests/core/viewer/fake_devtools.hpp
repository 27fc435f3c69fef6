#pragma once
// A fake DevTools endpoint on one 127.0.0.1 port, as a browser has it: the target list over plain HTTP
// and the page's websocket. Records every text the page socket gets; the page's side of the talk is a
// script the test gives.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/viewer/viewer.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/ws_server.hpp"

namespace parvisel::viewer::test {

using namespace std::chrono_literals;
using parvisel::test::WsServer;

class FakeDevtools {
 public:
  using Page = WsServer::Peer;
  using Script = std::function<void(FakeDevtools&, Page&)>;

  // The default page records everything until the viewer closes its socket.
  explicit FakeDevtools(Script script = [](FakeDevtools& d, Page& p) { d.record_until_closed(p); })
      : server_([this, script = std::move(script)](Page& p) { script(*this, p); },
                {.gate = [this](const std::string& target) { return answer(target); }}) {}

  int port() const { return server_.port(); }
  std::string page_address(std::string_view id = "T1") const {
    return server_.url("/devtools/page/" + std::string(id));
  }
  // One page target, T1, on this server.
  std::string one_page() const {
    return R"([{"id":"T1","type":"page","url":"about:blank","webSocketDebuggerUrl":")" + page_address() + "\"}]";
  }
  // Requests seen on the port, target list and websocket upgrades together.
  int requests() const { return server_.requests(); }

  // What /json/list answers (by default one_page() with status 200).
  void set_list(WsServer::Answer answer) {
    std::lock_guard lock(mu_);
    list_ = std::move(answer);
  }
  // What a websocket upgrade is answered with (0: accepted).
  void set_upgrade_status(int status) { upgrade_status_ = status; }
  // Runs while the target list is being asked for, before it is answered.
  void on_list(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    on_list_ = std::move(hook);
  }

  // The next message from the viewer, recorded; empty once the socket is gone.
  std::optional<std::string> next(Page& p) {
    auto text = p.read();
    if (text) {
      std::lock_guard lock(mu_);
      got_.push_back(*text);
    }
    return text;
  }
  void record_until_closed(Page& p) {
    while (next(p)) {
    }
    closed_ = true;
  }

  std::vector<std::string> got() const {
    std::lock_guard lock(mu_);
    return got_;
  }
  bool has_got(std::size_t n) const {
    return parvisel::test::eventually([&] { return got().size() >= n; });
  }
  // The viewer closed the page socket (only with the default script or record_until_closed).
  bool page_closed() const {
    return parvisel::test::eventually([&] { return closed_.load(); });
  }

 private:
  WsServer::Answer answer(const std::string& target) {
    if (target != "/json/list") return {.status = upgrade_status_.load()};
    std::function<void()> hook;
    {
      std::lock_guard lock(mu_);
      hook = on_list_;
    }
    if (hook) hook();
    std::lock_guard lock(mu_);
    if (list_) return *list_;
    return {.status = 200, .body = one_page(), .content_type = "application/json"};
  }

  mutable std::mutex mu_;
  std::optional<WsServer::Answer> list_;
  std::function<void()> on_list_;
  std::vector<std::string> got_;
  std::atomic<int> upgrade_status_{0};
  std::atomic<bool> closed_{false};
  WsServer server_;  // last: its threads use everything above
};

// What the frame callback got; shared with the session's thread, which may outlive a failed test.
struct Frames {
  std::mutex mu;
  std::vector<Frame> got;

  std::vector<Frame> all() {
    std::lock_guard lock(mu);
    return got;
  }
};

inline FrameFn collect_into(const std::shared_ptr<Frames>& frames) {
  return [frames](Frame f) {
    std::lock_guard lock(frames->mu);
    frames->got.push_back(std::move(f));
  };
}

// Drops the handle and waits for the session's thread to end: it holds the View to its last step.
inline bool ended(Viewer viewer) {
  std::weak_ptr<SharedView> view = viewer.view();
  {
    Viewer gone = std::move(viewer);
  }
  return parvisel::test::eventually([&] { return view.expired(); });
}

// The session ended on its own (a failure) without the handle being dropped.
inline bool ended_alone(const Viewer& viewer) {
  return parvisel::test::eventually([&] { return viewer.view().use_count() == 1; });
}

}  // namespace parvisel::viewer::test
