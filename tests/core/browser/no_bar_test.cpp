// A tab whose page never got the bar: the actions that talk to the bar say what they can.
#include <gtest/gtest.h>

#include "core/browser/browser.hpp"
#include "core/util/json.hpp"
#include "tests/core/browser/played_browser.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::browser {
namespace {

TEST(NoBar, ClearingThePointerHasNothingToClear) {
  parvisel::test::TempDir dir;
  test::PlayedBrowser played("http://127.0.0.1/page", test::serve_web_tab);
  (void)dir.write("profile/DevToolsActivePort", played.active_port_file());
  auto b = Browser::launch(dir / "no-browser", dir / "profile", true, {}, {});
  ASSERT_TRUE(b) << b.error();
  auto cleared = (*b)->act(Json{{"action", "point"}, {"clear", true}});
  ASSERT_TRUE(cleared) << cleared.error();
  EXPECT_EQ(*cleared, (Json{{"cleared", true}}));
}

}  // namespace
}  // namespace parvisel::browser
