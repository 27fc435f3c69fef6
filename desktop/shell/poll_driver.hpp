#pragma once
// What runs the root view's poll: a timer that fires a fixed time after the end of each pass, and a wake
// that any thread may send to run a pass at once. Wakes sent while one is waiting are absorbed, so a burst
// of them causes at most one extra pass.
// Threading: made and destroyed on the window's thread, where the passes run; wake() from any thread, also
// after the driver is gone (then it does nothing).
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>

#include "desktop/shell/wake.hpp"

namespace parvisel::shell {

class PollDriver final : public QObject {
 public:
  // ticking: whether the timer runs (tests run passes themselves and only take wakes).
  PollDriver(std::function<void()> pass, std::chrono::milliseconds interval, bool ticking);
  ~PollDriver() override;

  Wake wake() const;
  // How many passes ran (tests).
  std::size_t passes() const { return passes_; }

 private:
  struct Shared {
    std::mutex mutex;
    PollDriver* target = nullptr;  // cleared when the driver goes
    std::atomic<bool> pending{false};
  };
  void run();

  std::function<void()> pass_;
  QTimer timer_;
  bool ticking_;
  std::shared_ptr<Shared> shared_;
  std::size_t passes_ = 0;
};

}  // namespace parvisel::shell
