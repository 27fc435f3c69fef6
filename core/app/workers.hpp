#pragma once
// The broker's worker threads: each runs one job that holds copies and shared handles only, never a
// pointer to the broker, and reports through the UI channel. The owner (the broker, on the window's
// thread) can wait for them all at shutdown for a bounded time.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace parvisel::app {

class Workers {
 public:
  Workers() = default;
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;
  // Waits for the workers as wait_all does, with a second's patience.
  ~Workers();

  // Starts one worker; a thread that cannot be started ends the process with "failed to spawn thread".
  void start(std::function<void()> job);
  // Waits up to `patience` for every worker to end; those still going are let go to end on their own
  // (they hold nothing of the owner's).
  void wait_all(std::chrono::milliseconds patience);
  // Workers started and not yet ended.
  std::size_t active() const;

 private:
  struct Count {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t active = 0;
  };
  struct Entry {
    std::thread thread;
    std::shared_ptr<bool> ended;  // under Count::mu
  };
  void join_ended();

  std::shared_ptr<Count> count_ = std::make_shared<Count>();
  std::vector<Entry> entries_;
};

}  // namespace parvisel::app
