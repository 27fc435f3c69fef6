// The window-thread check: bound by its first checked call, fatal on a call from another thread.
#include "core/util/thread_check.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace parvisel {
namespace {

#ifdef PARVISEL_THREAD_CHECKS_ON

void on_another_thread(const ThreadCheck& check) {
  std::thread([&] { check.check(); }).join();
}

TEST(ThreadCheckDeathTest, ACallFromAnotherThreadEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ThreadCheck check;
  check.check();
  check.check();  // the same thread again is fine
  EXPECT_DEATH(on_another_thread(check), "called from the wrong thread: .*on_another_thread");
}

TEST(ThreadCheckDeathTest, BindsWhereFirstUsedAndAgainAfterDetach) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ThreadCheck check;
  on_another_thread(check);  // made here, first used there: bound there
  EXPECT_DEATH(check.check(), "called from the wrong thread");
  check.detach();
  check.check();
  EXPECT_DEATH(on_another_thread(check), "called from the wrong thread");
}

TEST(ThreadCheckDeathTest, ACopyIsUnbound) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ThreadCheck check;
  check.check();
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what this test is about
  const ThreadCheck copy = check;
  on_another_thread(copy);
  EXPECT_DEATH(copy.check(), "called from the wrong thread");
}

#else

TEST(ThreadCheck, IsOffInThisBuild) { GTEST_SKIP() << "built with NDEBUG and without PARVISEL_THREAD_CHECKS"; }

#endif

}  // namespace
}  // namespace parvisel
