#pragma once
// The owner's hand on the current tab, as the fixture's Apart, for a tab whose renderer is flooded: it
// waits as long as the renderer takes to answer (its limit only catches a hang).
#include <string>
#include <string_view>

#include "tests/core/browser/chromium_fixture.hpp"

namespace parvisel::browser::test {

class OwnerHand {
 public:
  explicit OwnerHand(Browser& b) {
    auto socket = ws::Socket::connect(
        "ws://127.0.0.1:" + std::to_string(b.devtools_port()) + "/devtools/page/" + b.target_id(),
        {.max_message = 64u << 20});
    if (socket) socket_ = std::move(*socket);
    if (socket_) socket_->set_read_timeout(60s);
  }
  Result<Json> call(std::string_view method, Json params) {
    if (!socket_) return fail("no connection to the tab");
    const int id = ++id_;
    if (auto sent = socket_->send_text(json::dump(Json{{"id", id}, {"method", method}, {"params", std::move(params)}}));
        !sent)
      return fail(sent.error());
    for (;;) {
      auto frame = PARVISEL_TRY(socket_->read());
      if (frame.kind == ws::Frame::Kind::Timeout) return fail("no answer to " + std::string(method));
      if (auto answer = json::parse_strict(frame.data); answer && json::at_or_null(*answer, "id") == id)
        return json::at_or_null(*answer, "result");
    }
  }
  // The owner's press at this place of the tab.
  Status press(Point at) {
    for (const char* type : {"mouseMoved", "mousePressed", "mouseReleased"})
      PARVISEL_TRY(call("Input.dispatchMouseEvent", mouse(type, at)));
    return {};
  }
  // The value of an expression in the page's own world.
  Result<Json> value(std::string_view expression) {
    auto answer = PARVISEL_TRY(call("Runtime.evaluate", Json{{"expression", expression}, {"returnByValue", true}}));
    return json::at_or_null(json::at_or_null(answer, "result"), "value");
  }

 private:
  std::optional<ws::Socket> socket_;
  int id_ = 0;
};

}  // namespace parvisel::browser::test
