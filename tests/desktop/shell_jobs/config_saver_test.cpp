// The worker that writes config.json for the window: the newest write of each kind, in turn, the ones
// still waiting run at the end, each outcome reported; and the window's side, which takes the outcomes on
// its own thread.
#include "desktop/shell/config_saver.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/shell/store.hpp"
#include "tests/desktop/shell/other_copys_lock.hpp"
#include "tests/desktop/shell_jobs/home.hpp"
#include "tests/support/eventually.hpp"

namespace parvisel::shell {
namespace {

TEST(ConfigSaver, AWaitingWriteIsReplacedByTheNextOfItsKindWhichTakesItsTurnLast) {
  std::mutex mutex;
  std::vector<std::string> ran;
  auto write = [&](const std::string& name) {
    return [&, name] {
      std::lock_guard lock(mutex);
      ran.push_back(name);
      return Status{};
    };
  };
  std::promise<void> started;
  std::promise<void> go;
  {
    ConfigSaver saver;
    saver.post("slow", [&] {
      started.set_value();
      go.get_future().wait();
      return write("slow")();
    });
    started.get_future().wait();  // the worker is busy: what comes now waits
    saver.post("window", write("window 1"));
    saver.post("zoom", write("zoom 1"));
    saver.post("window", write("window 2"));
    saver.post("slow", write("slow again"));
    saver.post("window", write("window 3"));
    // The same setting of another share or capability is a write of its own.
    saver.post("mode:work", write("work ask"));
    saver.post("mode:notes", write("notes read"));
    // Stopped, then shared again: the share lands last, after the stop.
    saver.post("share:/w", write("share 1"));
    saver.post("unshare:w", write("unshare"));
    saver.post("share:/w", write("share 2"));
    // An ordering point is never dropped, and nothing posted after it replaces what waits before it.
    saver.post("", write("mark"));
    saver.post("zoom", write("zoom 2"));
    go.set_value();
  }
  EXPECT_EQ(ran, (std::vector<std::string>{"slow", "zoom 1", "slow again", "window 3", "work ask", "notes read",
                                           "unshare", "share 2", "mark", "zoom 2"}));
}

// The end while another copy holds config.json's lock: the saver goes without waiting for it and names
// what it did not write, those without a kind counted. The write already waiting for the lock lands by
// itself once the lock is let go, after the saver is gone; those behind it never do.
TEST(ConfigSaver, TheEndGivesUpWhatWaitsOnAnotherCopysLockAndNamesIt) {
  test::Home home;
  home.put(Config{});
  auto landed = std::make_shared<std::promise<void>>();
  auto landing = landed->get_future();
  {
    OtherCopysLock other(home.dir);
    {
      ConfigSaver saver;
      saver.post("layout", [] { return store_layout(false); }, [landed](const Status&) { landed->set_value(); });
      ASSERT_TRUE(test::eventually([&] { return other.waited_for(); })) << "the write never reached the lock";
      saver.post("theme", [] { return store_theme("Ember"); });
      saver.post("", [] { return store_agent_cleared(); });
      saver.after([](const Status&) {});
      ::testing::internal::CaptureStderr();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "parvisel: not written to config.json (it was still locked or busy when Parvisel quit): layout, theme, "
              "1 other change\n");
    ASSERT_TRUE(other.release()) << "the end waited for config.json's lock";
  }
  ASSERT_EQ(landing.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(Config::load().layout, "columns");
  EXPECT_EQ(Config::load().theme, "") << "a write given up at the end was written after all";
}

TEST(WindowSaves, OutcomesRunOnTheTakingThreadInTurnAndAfterQueueWaitsForEveryEarlierWrite) {
  WindowSaves saves;
  std::promise<void> go;
  std::shared_future<void> going = go.get_future().share();
  std::atomic<int> wakes{0};
  saves.wake_with([&] { ++wakes; });
  std::vector<std::string> seen;  // only ever touched on this thread
  const auto here = std::this_thread::get_id();
  saves.post("slow", [going] {
    going.wait();
    return Status{};
  });
  saves.post(
      "theme", [] { return Status(fail("disk full")); },
      [&](const Status& s) {
        EXPECT_EQ(std::this_thread::get_id(), here);
        seen.push_back("theme: " + (s ? std::string("ok") : s.error()));
      });
  saves.after_queue([&] { seen.push_back("after"); });
  saves.post("layout", [] { return Status{}; }, [&](const Status& s) { seen.push_back(s ? "layout: ok" : "layout"); });
  saves.take();
  EXPECT_TRUE(seen.empty()) << "nothing has run yet";
  EXPECT_FALSE(saves.idle());
  go.set_value();
  saves.flush();
  EXPECT_TRUE(saves.idle());
  EXPECT_EQ(seen, (std::vector<std::string>{"theme: disk full", "after", "layout: ok"}));
  EXPECT_EQ(wakes.load(), 3);
}

}  // namespace
}  // namespace parvisel::shell
