// A tab whose page never got the bar: the actions that talk to the bar say what they can.
#include <gtest/gtest.h>

#include "core/browser/browser.hpp"
#include "core/util/json.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/ws_server.hpp"

namespace parvisel::browser {
namespace {

// A DevTools endpoint that plays a browser whose one tab is on a web page and has no bar's world: it
// reports no attached page and no context, answers the tab's history with the page, and every other
// command with an empty result.
class BarlessBrowser {
 public:
  BarlessBrowser()
      : server_([](parvisel::test::WsServer::Peer& p) { serve(p); },
                {.gate = [this](const std::string& target) { return answer(target); }}) {}
  std::uint16_t port() const { return static_cast<std::uint16_t>(server_.port()); }

 private:
  std::string address(std::string_view path) const {
    return "ws://127.0.0.1:" + std::to_string(server_.port()) + std::string(path);
  }
  parvisel::test::WsServer::Answer answer(const std::string& target) {
    Json body;
    if (target == "/json/version")
      body = Json{{"webSocketDebuggerUrl", address("/devtools/browser/played")}};
    else if (target == "/json/list")
      body = Json::array({Json{{"id", "P"}, {"type", "page"}, {"url", "http://127.0.0.1/page"},
                               {"webSocketDebuggerUrl", address("/devtools/page/P")}}});
    else
      return {};
    return {.status = 200, .body = json::dump(body), .content_type = "application/json"};
  }
  static void serve(parvisel::test::WsServer::Peer& p) {
    while (auto text = p.read()) {
      auto command = json::parse_strict(*text);
      if (!command) continue;
      Json result = Json::object();
      if (json::text_at(*command, "method") == "Page.getNavigationHistory")
        result = Json{{"currentIndex", 0}, {"entries", Json::array({Json{{"url", "http://127.0.0.1/page"}}})}};
      Json reply{{"id", json::at_or_null(*command, "id")}, {"result", result}};
      if (auto session = json::string_at(*command, "sessionId")) reply["sessionId"] = *session;
      if (!p.send(json::dump(reply))) return;
    }
  }

  parvisel::test::WsServer server_;  // last: its threads use everything above
};

TEST(NoBar, ClearingThePointerHasNothingToClear) {
  parvisel::test::TempDir dir;
  BarlessBrowser played;
  (void)dir.write("profile/DevToolsActivePort", std::to_string(played.port()) + "\n/devtools/browser/played\n");
  auto b = Browser::launch(dir / "no-browser", dir / "profile", true, {}, {});
  ASSERT_TRUE(b) << b.error();
  auto cleared = (*b)->act(Json{{"action", "point"}, {"clear", true}});
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, (Json{{"cleared", true}}));
}

}  // namespace
}  // namespace parvisel::browser
