#pragma once
// A few threads that run short jobs (posts to the agent, requests of the transcript) in order of
// arrival: at most `cap` run at once and the rest wait in a queue, so a burst of replies never starts a
// thread per reply. An idle thread ends after `linger`.
// Threading: post() from any thread. The threads are detached and hold only the pool's shared state,
// never the pool's owner; jobs must own everything they use.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace parvisel::session {

class Pool {
 public:
  Pool(std::size_t cap, std::chrono::milliseconds linger);

  // Queues the job; false (the job dropped) when no thread of the pool runs and none could be started.
  bool post(std::function<void()> job);
  // Threads running now (waiting for work included).
  std::size_t threads() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace parvisel::session
