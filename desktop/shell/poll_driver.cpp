// The poll's timer and wake.
#include "desktop/shell/poll_driver.hpp"

#include <QMetaObject>

namespace parvisel::shell {

PollDriver::PollDriver(std::function<void()> pass, std::chrono::milliseconds interval, bool ticking)
    : pass_(std::move(pass)), ticking_(ticking), shared_(std::make_shared<Shared>()) {
  shared_->target = this;
  timer_.setSingleShot(true);
  timer_.setInterval(interval);
  QObject::connect(&timer_, &QTimer::timeout, this, [this] { run(); });
  if (ticking_) timer_.start();
}

PollDriver::~PollDriver() {
  std::lock_guard lock(shared_->mutex);
  shared_->target = nullptr;
}

Wake PollDriver::wake() const {
  return [shared = shared_] {
    if (shared->pending.exchange(true)) return;  // one is waiting already
    std::lock_guard lock(shared->mutex);
    // Queued events of a destroyed object are dropped, so the call cannot outlive the driver.
    if (PollDriver* target = shared->target)
      QMetaObject::invokeMethod(target, [target] { target->run(); }, Qt::QueuedConnection);
  };
}

void PollDriver::run() {
  shared_->pending = false;
  timer_.stop();
  ++passes_;
  pass_();
  // The next tick counts from the end of this pass.
  if (ticking_) timer_.start();
}

}  // namespace parvisel::shell
