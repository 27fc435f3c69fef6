/*
 * Tests both ends of the channel: order and count across threads, sends after the receiver is
 * gone, the end of receiving, and the callback set with on_send(). Senders can be copied, and
 * recv() keeps waiting while a copy is left, so the tests replace their own sender with an empty
 * one where the end matters.
 */
#include "core/util/channel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace parvisel;

TEST(Channel, KeepsEachSendersOrderAcrossThreads) {
  auto [tx, rx] = chan::channel<std::pair<int, int>>();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, tx = tx] {
      for (int i = 0; i < 1000; ++i) tx.send({t, i});
    });
  // Without this the loop below would wait forever after the last value.
  tx = chan::Sender<std::pair<int, int>>();  // only the threads' ends remain
  std::vector<int> next(4, 0);
  int total = 0;
  while (auto v = rx.recv()) {
    // Values of different threads may mix, so the next number is tracked for each sender.
    EXPECT_EQ(v->second, next[v->first]++);
    ++total;
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(total, 4000);
  EXPECT_TRUE(rx.disconnected());
}

TEST(Channel, ASendAfterTheReceiverIsGoneFailsQuietly) {
  auto [tx, rx] = chan::channel<std::string>();
  EXPECT_TRUE(tx.send("a"));
  {
    auto gone = std::move(rx);
  }
  EXPECT_FALSE(tx.send("b"));
  chan::Sender<std::string> copy = tx;
  EXPECT_FALSE(copy.send("c"));
}

TEST(Channel, ReceiveEndsWhenTheLastSenderIsGone) {
  auto [tx, rx] = chan::channel<int>();
  auto second = tx;
  tx.send(1);
  EXPECT_EQ(rx.try_recv(), 1);
  EXPECT_EQ(rx.try_recv(), std::nullopt);
  EXPECT_FALSE(rx.disconnected());
  // The lambda is mutable because it replaces its own sender, the last one left by then.
  std::thread late([s = std::move(second)]() mutable {
    s.send(2);
    s = chan::Sender<int>();
  });
  tx = chan::Sender<int>();
  EXPECT_EQ(rx.recv(), 2);  // waits for the late sender
  late.join();
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_TRUE(rx.disconnected());
}

TEST(Channel, EachSendCallsTheReceiversNoticeOnTheSendingThread) {
  auto [tx, rx] = chan::channel<int>();
  EXPECT_TRUE(tx.send(1));
  std::atomic<int> notices = 0;
  rx.on_send([&] { ++notices; });
  EXPECT_EQ(notices, 1) << "a value already waiting is noticed at once";
  std::thread sender([tx = tx] {
    for (int i = 0; i < 100; ++i) tx.send(i);
  });
  sender.join();
  // One notice for the waiting value and 100 for the thread's sends.
  EXPECT_EQ(notices, 101);
  int received = 0;
  while (rx.try_recv()) ++received;
  EXPECT_EQ(received, 101);

  // The notice goes with the receiver: a send that fails calls nothing.
  {
    auto gone = std::move(rx);
  }
  EXPECT_FALSE(tx.send(2));
  EXPECT_EQ(notices, 101);
}
