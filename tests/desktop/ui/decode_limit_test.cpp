// Decoders with different memory limits taking turns at Qt's one process-wide limit.
#include <gtest/gtest.h>

#include <QImageReader>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "desktop/ui/decode_limit.hpp"
#include "tests/support/eventually.hpp"

namespace parvisel::ui {
namespace {

using namespace std::chrono_literals;

TEST(DecodeLimit, OneLimitIsSharedAnotherWaitsItsTurnAndNewcomersLetItGoFirst) {
  std::optional<DecodeLimit> first, second;
  first.emplace(64);
  second.emplace(64);
  ASSERT_TRUE(first->held());
  ASSERT_TRUE(second->held()) << "readers under the same limit read side by side";
  EXPECT_EQ(QImageReader::allocationLimit(), 64);

  EXPECT_FALSE(DecodeLimit(512, DecodeLimit::Clock::now() + 50ms).held()) << "gives up at its deadline";
  EXPECT_EQ(QImageReader::allocationLimit(), 64);

  std::atomic<bool> taken = false;
  std::atomic<int> seen = 0;
  std::thread larger([&] {
    const DecodeLimit limit(512);
    seen = QImageReader::allocationLimit();
    taken = true;
  });
  // Once the larger limit waits its turn, a newcomer under the limit in force no longer goes before it.
  EXPECT_TRUE(test::eventually([] { return !DecodeLimit(64, DecodeLimit::Clock::now()).held(); }))
      << "a newcomer overtakes a waiting limit";
  EXPECT_FALSE(taken);
  first.reset();
  EXPECT_FALSE(taken);
  second.reset();
  larger.join();
  EXPECT_EQ(seen, 512);

  const DecodeLimit again(64, DecodeLimit::Clock::now() + 1s);
  EXPECT_TRUE(again.held());
  EXPECT_EQ(QImageReader::allocationLimit(), 64);
}

}  // namespace
}  // namespace parvisel::ui
