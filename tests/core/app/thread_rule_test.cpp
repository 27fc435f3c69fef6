// The broker and its transcript live on the window's thread: a call from a worker ends the process
// instead of racing with the window.
#include <thread>

#include "tests/core/app/app_fixture.hpp"

namespace parvisel::test {
namespace {

#ifdef PARVISEL_THREAD_CHECKS_ON

using AppThreadDeathTest = AppTest;

TEST_F(AppThreadDeathTest, CallsFromAnotherThreadEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  App& a = make("read");  // used here first: this is its window's thread
  (void)a.chat.take_changes();
  EXPECT_DEATH(std::thread([&] { a.on_event(Event::Hello{"s2"}); }).join(), "wrong thread: .*App::on_event");
  EXPECT_DEATH(std::thread([&] { a.toggle_pause(); }).join(), "wrong thread: .*App::toggle_pause");
  EXPECT_DEATH(std::thread([&] { (void)a.chat.take_changes(); }).join(), "wrong thread: .*Chat::take_changes");
  a.toggle_pause();  // the window's own calls go on
  EXPECT_TRUE(a.policy.paused);
}

#endif

}  // namespace
}  // namespace parvisel::test
