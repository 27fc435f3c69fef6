// A DevTools endpoint on 127.0.0.1 that plays a browser with one tab, for what a real browser will not do
// on request: `serve` answers each socket's commands.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "core/util/json.hpp"
#include "tests/support/ws_server.hpp"

namespace parvisel::browser::test {

class PlayedBrowser {
 public:
  using Serve = std::function<void(parvisel::test::WsServer::Peer&)>;
  PlayedBrowser(std::string tab_url, Serve serve)
      : tab_url_(std::move(tab_url)),
        serve_(std::move(serve)),
        server_([this](parvisel::test::WsServer::Peer& p) { serve_(p); },
                {.gate = [this](const std::string& target) { return answer(target); }}) {}
  std::uint16_t port() const { return static_cast<std::uint16_t>(server_.port()); }
  // What the browser writes into its profile for us to find it.
  std::string active_port_file() const { return std::to_string(port()) + "\n/devtools/browser/played\n"; }

  // The answer every played command gets unless the test says otherwise.
  static bool reply(parvisel::test::WsServer::Peer& p, const Json& command, Json result = Json::object()) {
    Json reply{{"id", json::at_or_null(command, "id")}, {"result", std::move(result)}};
    if (auto session = json::string_at(command, "sessionId")) reply["sessionId"] = *session;
    return p.send(json::dump(reply));
  }

 private:
  std::string address(std::string_view path) const {
    return "ws://127.0.0.1:" + std::to_string(server_.port()) + std::string(path);
  }
  parvisel::test::WsServer::Answer answer(const std::string& target) {
    Json body;
    if (target == "/json/version")
      body = Json{{"webSocketDebuggerUrl", address("/devtools/browser/played")}};
    else if (target == "/json/list")
      body = Json::array({Json{
          {"id", "P"}, {"type", "page"}, {"url", tab_url_}, {"webSocketDebuggerUrl", address("/devtools/page/P")}}});
    else
      return {};
    return {.status = 200, .body = json::dump(body), .content_type = "application/json"};
  }

  std::string tab_url_;
  Serve serve_;
  parvisel::test::WsServer server_;  // last: its threads use everything above
};

// A tab on http://127.0.0.1/page that answers every command at once, with nothing attached to it and no
// context of its own: its history gives that page, every other command an empty result.
inline void serve_web_tab(parvisel::test::WsServer::Peer& p) {
  while (auto text = p.read()) {
    auto command = json::parse_strict(*text);
    if (!command) continue;
    Json result = Json::object();
    if (json::text_at(*command, "method") == "Page.getNavigationHistory")
      result = Json{{"currentIndex", 0}, {"entries", Json::array({Json{{"url", "http://127.0.0.1/page"}}})}};
    if (!PlayedBrowser::reply(p, *command, std::move(result))) return;
  }
}

}  // namespace parvisel::browser::test
