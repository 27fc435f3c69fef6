#pragma once
// Writes to config.json made off the window's thread. A write waits for the configuration lock, which
// another copy of the program or a slow disk may hold; the window's thread hands its writes here instead.
// One worker runs them in turn, so they never race each other. A write still waiting when another of the
// same kind comes (the same setting of the same share or capability) is dropped, and the newer one takes
// its turn at the end: only the newest value matters, and it still lands after every write posted before
// it. The end waits a bounded while for the writes still waiting: what has not run by then is given up
// and named on standard error (a write already waiting for the lock still lands if the lock is let go
// before the program ends).
// Threading: post() from any thread, never waiting for the file or its lock; flush() and the end on one
// thread. The worker runs while writes wait and owns what it shares with the saver, so it never holds up
// the saver's end.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/util/channel.hpp"
#include "core/util/result.hpp"
#include "desktop/shell/wake.hpp"

namespace parvisel::shell {

// How long the end waits for the writes still waiting, as the quit waits for the goodbye.
inline constexpr std::chrono::milliseconds kLastWritesWait{2000};

class ConfigSaver {
 public:
  // The worker's report of one write, called on the worker after the write has run.
  using Done = std::function<void(const Status&)>;

  ConfigSaver() = default;
  ConfigSaver(const ConfigSaver&) = delete;
  ConfigSaver& operator=(const ConfigSaver&) = delete;
  // Waits up to kLastWritesWait for the writes still waiting; see above for the rest.
  ~ConfigSaver();

  // Queues a write of one kind (say "window" or "mode:work"); one of that kind still waiting is dropped,
  // unreported. An empty kind is never dropped and no later write replaces one queued before it.
  void post(std::string kind, std::function<Status()> write, Done done = {});
  // done runs on the worker once every write posted before it has run and been reported.
  void after(Done done);
  // Waits until every write posted before it has run and been reported (tests; the window never waits).
  void flush();
  // Nothing waits or runs: every write posted so far is in the file (or failed).
  bool idle();

 private:
  struct Write {
    std::string kind;
    std::function<Status()> write;  // none: a mark, which only reports
    Done done;
    std::uint64_t turn = 0;  // its place in the order of posting
  };
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Write> waiting;            // oldest first
    bool busy = false;                     // a write or a mark is under way
    std::optional<std::string> writing;    // the kind of the write under way (none for a mark)
    bool working = false;                  // a worker runs
    std::uint64_t posted = 0;              // turns given out
    std::uint64_t ended = 0;               // the last turn that ran and was reported, in full
  };
  // Returns the write's turn.
  std::uint64_t queue(Write write);
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_ = std::make_shared<State>();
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
  // Declared before the saver, so that the writes that end while it waits at the end may report into it.
  chan::Sender<std::function<void()>> outcomes_tx_;
  chan::Receiver<std::function<void()>> outcomes_;
  ConfigSaver saver_;
};

}  // namespace parvisel::shell
