// Decoders with different memory limits taking turns at Qt's one process-wide limit.
#include <gtest/gtest.h>

#include <QImageReader>

#include <atomic>
#include <optional>
#include <thread>

#include "desktop/ui/decode_limit.hpp"
#include "tests/support/eventually.hpp"

namespace parvisel::ui {
namespace {

TEST(DecodeLimit, OneLimitIsSharedAnotherWaitsItsTurnAndNewcomersLetItGoFirst) {
  std::optional<DecodeLimit> first, second;
  first.emplace(64);
  second.emplace(64);  // readers under the same limit read side by side
  EXPECT_EQ(QImageReader::allocationLimit(), 64);

  std::atomic<int> larger_saw = 0, newcomer_saw = 0;
  std::atomic<bool> let_go = false;
  std::thread larger([&] {
    const DecodeLimit limit(512);
    larger_saw = QImageReader::allocationLimit();
    let_go.wait(false);
  });
  ASSERT_TRUE(test::eventually([] { return DecodeLimit::waiting() == 1; }));
  std::thread newcomer([&] {
    const DecodeLimit limit(64);
    newcomer_saw = QImageReader::allocationLimit();
  });
  EXPECT_TRUE(test::eventually([&] { return DecodeLimit::waiting() == 2 || newcomer_saw != 0; }));
  EXPECT_EQ(newcomer_saw, 0) << "a newcomer does not overtake a waiting limit";

  first.reset();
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
