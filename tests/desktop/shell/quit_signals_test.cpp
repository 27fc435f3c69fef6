// SIGTERM and SIGINT end the application through its normal quit, once.
#include <signal.h>

#include <QTest>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "desktop/shell/quit_signals.hpp"

namespace parvisel::shell {
namespace {

TEST(QuitSignals, TermAndIntQuitOnTheWindowsThreadOnce) {
  for (int sig : {SIGTERM, SIGINT}) {
    struct sigaction before{};
    ::sigaction(sig, nullptr, &before);
    {
      int quits = 0;
      QuitOnSignals handling([&] { ++quits; });
      ASSERT_TRUE(handling.active());
      ::raise(sig);
      EXPECT_EQ(quits, 0) << "the handler itself does nothing";
      ::raise(sig);  // before the loop runs: absorbed into the same quit
      EXPECT_TRUE(QTest::qWaitFor([&] { return quits > 0; }, 2000)) << sig;
      QTest::qWait(50);
      EXPECT_EQ(quits, 1) << sig;
    }
    struct sigaction after{};
    ::sigaction(sig, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the earlier handling comes back";
  }
}

// A quit that hangs does not hold the owner's second Ctrl+C: that one ends the process.
TEST(QuitSignalsDeathTest, ASecondSignalDuringTheQuitEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool quitting = false;
        QuitOnSignals handling([&] {
          quitting = true;
          std::fputs("the quit ran\n", stderr);
        });
        ::raise(SIGINT);
        (void)QTest::qWaitFor([&] { return quitting; }, 2000);
        ::raise(SIGINT);
        std::_Exit(0);  // not reached
      },
      ::testing::KilledBySignal(SIGINT), "the quit ran");
}

}  // namespace
}  // namespace parvisel::shell
