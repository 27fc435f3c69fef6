// The real headless browser: launch, reuse of a running copy, and close with nothing left running.
#include <gtest/gtest.h>
#include <signal.h>

#include <thread>

#include "core/browser/browser.hpp"
#include "core/browser/discovery.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/starts_chromium.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::browser {
namespace {

using namespace std::chrono_literals;

const std::vector<std::string> kHeadlessFlags{"--no-sandbox", "--disable-gpu", "--disable-background-networking",
                                              "--disable-component-update", "--disable-sync"};

bool group_gone(pid_t pid) {
  return parvisel::test::eventually([&] { return ::kill(-pid, 0) != 0 && errno == ESRCH; });
}

class Chromium : public parvisel::test::StartsChromium<> {};

TEST_F(Chromium, LaunchReuseAndCloseLeaveNothingRunning) {
  const auto program = find_executable("");
  ASSERT_TRUE(program) << "chromium is installed by scripts/install-deps";
  parvisel::test::TempDir dir;
  auto own = Browser::launch(*program, dir / "browser", true, kHeadlessFlags);
  ASSERT_TRUE(own) << own.error();
  Browser& b = **own;
  ASSERT_TRUE(b.own_pid());
  const pid_t pid = *b.own_pid();
  EXPECT_NE(b.devtools_port(), 0);
  EXPECT_FALSE(b.target_id().empty());
  EXPECT_EQ(b.page_address(), "about:blank");
  EXPECT_TRUE(b.has_browser_socket());
  EXPECT_TRUE(b.alive());

  // A second launch on the same profile attaches to the running copy instead of starting one.
  auto again = Browser::launch(*program, dir / "browser", true, kHeadlessFlags);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE((*again)->own_pid());
  EXPECT_EQ((*again)->devtools_port(), b.devtools_port());
  EXPECT_TRUE((*again)->alive());

  b.close();
  EXPECT_FALSE(b.alive());
  EXPECT_TRUE(group_gone(pid));
  b.close();  // harmless twice
  // The attached copy finds its browser gone.
  EXPECT_FALSE((*again)->alive());
}

}  // namespace
}  // namespace parvisel::browser
