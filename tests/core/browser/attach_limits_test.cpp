// How long a tab's first answers are waited for: the start's limit while the browser comes up, the
// attach's own limit on every later attach, so a stuck tab cannot hold the browser for the start's.
#include <gtest/gtest.h>

#include "core/browser/browser.hpp"
#include "core/util/json.hpp"
#include "tests/core/browser/played_browser.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::browser {
namespace {

using namespace std::chrono_literals;

// A limit of nothing lets no answer in, however soon it comes: which limit a wait took shows in whether
// the tab's prompt answers were taken.
TEST(AttachLimits, TheStartAndALaterAttachEachWaitTheirOwnLimit) {
  parvisel::test::TempDir dir;
  test::PlayedBrowser played("http://127.0.0.1/page", test::serve_web_tab);
  (void)dir.write("profile/DevToolsActivePort", played.active_port_file());

  auto later_none = Browser::launch(dir / "no-browser", dir / "profile", true, {}, {.attach_answers = 0ms});
  ASSERT_TRUE(later_none) << later_none.error();
  auto switched = (*later_none)->act(Json{{"action", "switch_tab"}, {"tab", "P"}});
  ASSERT_FALSE(switched);
  EXPECT_EQ(switched.error(), "the browser did not answer Page.enable");

  auto start_none = Browser::launch(dir / "no-browser", dir / "profile", true, {}, {.start_answers = 0ms});
  ASSERT_FALSE(start_none);
  EXPECT_EQ(start_none.error(), "the browser did not answer Page.enable");
}

}  // namespace
}  // namespace parvisel::browser
