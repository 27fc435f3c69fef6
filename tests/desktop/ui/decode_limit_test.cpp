// Decoders with different memory limits taking turns at Qt's one process-wide limit.
#include <gtest/gtest.h>

#include <QImageReader>

#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "desktop/ui/decode_limit.hpp"
#include "tests/support/eventually.hpp"

namespace parvisel::ui {
namespace {

// Whether this process's thread is asleep, neither running nor woken and waiting to run.
bool asleep(pid_t thread) {
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  std::string line;
  std::getline(stat, line);  // "tid (name) state ..."
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
}

TEST(DecodeLimit, OneLimitIsSharedAnotherWaitsItsTurnAndNewcomersLetItGoFirst) {
  std::optional<DecodeLimit> first, second;
  first.emplace(64);
  second.emplace(64);  // readers under the same limit read side by side
  EXPECT_EQ(QImageReader::allocationLimit(), 64);

  std::atomic<int> larger_saw = 0, newcomer_saw = 0;
  std::atomic<pid_t> larger_thread = 0, newcomer_thread = 0;
  std::atomic<bool> let_go = false;
  std::thread larger([&] {
    larger_thread = ::gettid();
    const DecodeLimit limit(512);
    larger_saw = QImageReader::allocationLimit();
    let_go.wait(false);
  });
  ASSERT_TRUE(test::eventually([] { return DecodeLimit::waiting() == 1; }));
  std::thread newcomer([&] {
    newcomer_thread = ::gettid();
    const DecodeLimit limit(64);
    newcomer_saw = QImageReader::allocationLimit();
  });
  EXPECT_TRUE(test::eventually([&] { return DecodeLimit::waiting() == 2 || newcomer_saw != 0; }));
  EXPECT_EQ(newcomer_saw, 0) << "a newcomer does not overtake a waiting limit";

  first.reset();
  // Both waiters asleep at once: a release that woke them has been seen through (a woken thread runs or
  // waits to run, and one waiting for the lock is woken by whoever let it go).
  EXPECT_TRUE(test::eventually([&] { return asleep(larger_thread) && asleep(newcomer_thread); }));
  EXPECT_EQ(larger_saw, 0) << "a limit waits for every reader under another";
  second.reset();
  EXPECT_TRUE(test::eventually([&] { return larger_saw != 0; }));
  EXPECT_EQ(larger_saw, 512);
  EXPECT_EQ(DecodeLimit::waiting(), 1);
  EXPECT_EQ(newcomer_saw, 0) << "the newcomer's turn comes after the larger limit's";
  let_go = true;
  let_go.notify_one();
  larger.join();
  newcomer.join();
  EXPECT_EQ(newcomer_saw, 64);
  EXPECT_EQ(DecodeLimit::waiting(), 0);
}

}  // namespace
}  // namespace parvisel::ui
