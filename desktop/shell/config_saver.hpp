#pragma once
// Writes to config.json made off the window's thread. A write waits for the configuration lock, which
// another copy of the program or a slow disk may hold; the window's thread hands its writes here instead.
// One worker runs them in turn, so they never race each other. A write still waiting when another of the
// same kind comes (the same setting of the same share or capability) is dropped, and the newer one takes
// its turn at the end: only the newest value matters, and it still lands after every write posted before
// it. Nothing is lost at the end: the destructor runs every write still waiting before it returns.
// Threading: post() from any thread, never waiting for the file or its lock. The worker starts at the
// first post and is joined by the destructor.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/util/channel.hpp"
#include "core/util/result.hpp"
#include "desktop/shell/wake.hpp"

namespace parvisel::shell {

class ConfigSaver {
 public:
  // The worker's report of one write, called on the worker after the write has run.
  using Done = std::function<void(const Status&)>;

  ConfigSaver() = default;
  ConfigSaver(const ConfigSaver&) = delete;
  ConfigSaver& operator=(const ConfigSaver&) = delete;
  ~ConfigSaver();

  // Queues a write of one kind (say "window" or "mode:work"); one of that kind still waiting is dropped,
  // unreported. An empty kind is never dropped and no later write replaces one queued before it.
  void post(std::string kind, std::function<Status()> write, Done done = {});
  // Waits until every write posted before it has run and been reported (tests; the window never waits).
  void flush();
  // Nothing waits or runs: every write posted so far is in the file (or failed).
  bool idle();

 private:
  struct Write {
    std::string kind;
    std::function<Status()> write;
    Done done;
  };
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Write> waiting_;  // oldest first
  bool running_ = false;
  bool ending_ = false;
  std::thread worker_;
};

// The window's side of the saver: what a write's outcome means to the window runs on the window's thread,
// from take() in the poll, which the outcome's arrival wakes.
// Threading: the window's thread, except the worker's sends.
class WindowSaves {
 public:
  WindowSaves();
  // Each outcome wakes the poll from now on.
  void wake_with(const Wake& wake);
  // Queues the write; `then` gets its outcome on the window's thread.
  void post(std::string kind, std::function<Status()> write, std::function<void(const Status&)> then = {});
  // `then` runs on the window's thread once every write posted before it has reached config.json.
  void after_queue(std::function<void()> then);
  // The poll's part: every outcome that arrived, in the order the writes ran.
  void take();
  // Nothing waits or runs.
  bool idle() { return saver_.idle(); }
  // Waits for every write posted so far and takes the outcomes (tests).
  void flush();

 private:
  // Declared before the saver, so that the writes still waiting at the end may report into it.
  chan::Sender<std::function<void()>> outcomes_tx_;
  chan::Receiver<std::function<void()>> outcomes_;
  ConfigSaver saver_;
};

}  // namespace parvisel::shell
