// A tab whose page never got the bar: the actions that talk to the bar say what they can.
#include <gtest/gtest.h>

#include "core/browser/browser.hpp"
#include "core/util/json.hpp"
#include "tests/core/browser/played_browser.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::browser {
namespace {

// A played browser whose one tab is on a web page and has no bar's world: it reports no attached page
// and no context, and answers the tab's history with the page.
void serve_barless(parvisel::test::WsServer::Peer& p) {
  while (auto text = p.read()) {
    auto command = json::parse_strict(*text);
    if (!command) continue;
    Json result = Json::object();
    if (json::text_at(*command, "method") == "Page.getNavigationHistory")
      result = Json{{"currentIndex", 0}, {"entries", Json::array({Json{{"url", "http://127.0.0.1/page"}}})}};
    if (!test::PlayedBrowser::reply(p, *command, std::move(result))) return;
  }
}

TEST(NoBar, ClearingThePointerHasNothingToClear) {
  parvisel::test::TempDir dir;
  test::PlayedBrowser played("http://127.0.0.1/page", serve_barless);
  (void)dir.write("profile/DevToolsActivePort", played.active_port_file());
  auto b = Browser::launch(dir / "no-browser", dir / "profile", true, {}, {});
  ASSERT_TRUE(b) << b.error();
  auto cleared = (*b)->act(Json{{"action", "point"}, {"clear", true}});
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, (Json{{"cleared", true}}));
}

}  // namespace
}  // namespace parvisel::browser
