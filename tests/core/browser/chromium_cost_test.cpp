// A test that starts a chromium while ctest counts it at one core fails, and the chromium never starts.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "core/browser/browser.hpp"
#include "core/browser/discovery.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::browser {
namespace {

// Launches the installed browser with the core count in the environment set to 1, and collects the
// test failure this raises so that it can be inspected here instead of failing this test.
TEST(ChromiumCost, AChromiumStartedByATestCountedAtOneCoreIsRefusedAndFailsIt) {
  const auto program = find_executable("");
  ASSERT_TRUE(program) << "chromium is installed by scripts/install-deps";
  parvisel::test::TempDir dir;
  const parvisel::test::EnvGuard counted("PARVISEL_TEST_CORES", "1");
  ::testing::TestPartResultArray failures;
  // Declared outside the block below because it is checked after the reporter is gone; it holds a
  // failure until the launch assigns it.
  Result<std::unique_ptr<Browser>> launched = fail("not launched");
  {
    // Diverts this thread's test failures into the array while it lives. The block must close
    // before the checks, or their own failures would be swallowed too.
    const ::testing::ScopedFakeTestPartResultReporter caught(
        ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
    launched = Browser::launch(*program, dir / "browser", true, {"--no-sandbox", "--disable-gpu"});
  }
  EXPECT_FALSE(launched) << "an uncounted chromium started";
  // Stops here unless exactly one failure was caught, since entry 0 is read next.
  ASSERT_EQ(failures.size(), 1);
  EXPECT_NE(std::string(failures.GetTestPartResult(0).message()).find("StartsChromium"), std::string::npos)
      << failures.GetTestPartResult(0).message();
}

}  // namespace
}  // namespace parvisel::browser
