/*
 * Checks how results sent over channels reach their handlers. A receiver and a handler go in
 * through await(), the returned Job keeps the wait alive, and the handler runs inside a later
 * drain(), with the value or with nothing if the sender went away.
 */
#include "desktop/shell/pending_jobs.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace parvisel::shell {
namespace {

TEST(PendingJobs, EachHandlerRunsOnceWithTheValueOrWithNothingWhenTheJobEnded) {
  PendingJobs jobs;
  std::vector<std::string> seen;
  auto [sent_tx, sent_rx] = chan::channel<int>();
  auto [ended_tx, ended_rx] = chan::channel<int>();
  auto [quiet_tx, quiet_rx] = chan::channel<int>();
  auto note = [&](const std::string& name) {
    return [&seen, name](std::optional<int> v) { seen.push_back(name + (v ? "=" + std::to_string(*v) : " ended")); };
  };
  // The handles stay in named variables because a dropped Job would cancel its handler.
  Job sent = jobs.await(std::move(sent_rx), note("sent"));
  Job ended = jobs.await(std::move(ended_rx), note("dropped"));
  Job quiet = jobs.await(std::move(quiet_rx), note("quiet"));

  jobs.drain();
  EXPECT_TRUE(seen.empty()) << "nothing waits and every job still runs";

  ASSERT_TRUE(sent_tx.send(4));
  ASSERT_TRUE(sent_tx.send(5));  // a second value is never taken
  {
    // Destroying the moved sender at the end of this block closes the channel with nothing sent.
    auto gone = std::move(ended_tx);
  }
  jobs.drain();
  // The second pass shows that neither the leftover 5 nor the closed channel calls a handler
  // again.
  jobs.drain();
  EXPECT_EQ(seen, (std::vector<std::string>{"sent=4", "dropped ended"}));

  ASSERT_TRUE(quiet_tx.send(1));
  jobs.drain();
  EXPECT_EQ(seen.back(), "quiet=1");
}

TEST(PendingJobs, ADroppedHandleDropsTheResultUnread) {
  PendingJobs jobs;
  auto [tx, rx] = chan::channel<int>();
  bool ran = false;
  std::optional<Job> job = jobs.await(std::move(rx), [&](std::optional<int>) { ran = true; });
  job.reset();
  // The receiver goes with the handle, before any drain.
  EXPECT_FALSE(tx.send(1)) << "the job's sender finds nobody listening";
  jobs.drain();
  EXPECT_FALSE(ran);
}

// A handler that drops its own handle and starts the next job, as a finished connect step starts a session.
TEST(PendingJobs, AHandlerMayDropItsOwnHandleAndAwaitTheNextInTheSamePass) {
  PendingJobs jobs;
  auto [first_tx, first_rx] = chan::channel<int>();
  auto [next_tx, next_rx] = chan::channel<int>();
  // Sent ahead, so the second job is ready as soon as it is awaited.
  ASSERT_TRUE(next_tx.send(2));
  std::optional<Job> slot;
  std::vector<int> seen;
  slot = jobs.await(std::move(first_rx),
                    [&, rx = std::make_shared<chan::Receiver<int>>(std::move(next_rx))](std::optional<int> v) {
                      seen.push_back(*v);
                      // This assignment drops the handle of the job whose handler is still
                      // running, so drain() must tolerate its list changing during a call.
                      slot = jobs.await(std::move(*rx), [&](std::optional<int> w) {
                        seen.push_back(*w);
                        slot.reset();
                      });
                    });
  ASSERT_TRUE(first_tx.send(1));
  jobs.drain();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  EXPECT_FALSE(slot.has_value());
}

}  // namespace
}  // namespace parvisel::shell
