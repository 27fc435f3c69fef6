#pragma once
// A clock that moves only when the link sleeps (or a test moves it), so back-off and heartbeat
// schedules are checked exactly and at once.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/link/link.hpp"

namespace parvisel::test {

class VirtualTime : public std::enable_shared_from_this<VirtualTime> {
 public:
  using ms = std::chrono::milliseconds;

  static std::shared_ptr<VirtualTime> make() { return std::shared_ptr<VirtualTime>(new VirtualTime()); }

  link::Timing timing() {
    auto self = shared_from_this();
    return {[self] { return self->now(); }, [self](ms d) { self->sleep(d); }};
  }

  link::Clock::time_point now() {
    std::lock_guard lock(mu_);
    return link::Clock::time_point(std::chrono::hours(1000)) + elapsed_;
  }
  long long elapsed_ms() {
    std::lock_guard lock(mu_);
    return elapsed_.count();
  }
  void advance(ms d) {
    std::lock_guard lock(mu_);
    elapsed_ += d;
  }
  std::size_t sleeps() {
    std::lock_guard lock(mu_);
    return sleeps_;
  }
  // Called after every sleep with the number of sleeps so far.
  void on_sleep(std::function<void(std::size_t)> hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }

 private:
  VirtualTime() = default;
  void sleep(ms d) {
    std::function<void(std::size_t)> hook;
    std::size_t n;
    {
      std::lock_guard lock(mu_);
      elapsed_ += d;
      n = ++sleeps_;
      hook = hook_;
    }
    if (hook) hook(n);
  }

  std::mutex mu_;
  ms elapsed_{0};
  std::size_t sleeps_ = 0;
  std::function<void(std::size_t)> hook_;
};

// Every event waiting on the channel, in order.
inline std::vector<Event> drain(EventReceiver& rx) {
  std::vector<Event> out;
  while (auto e = rx.try_recv()) out.push_back(std::move(*e));
  return out;
}

}  // namespace parvisel::test
