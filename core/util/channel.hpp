#pragma once
// An unbounded first-in first-out channel with many sending ends and one receiving end. Sending never
// blocks; once the receiving end is gone a send fails and the value is dropped. A blocking receive ends
// when the last sending end is gone and nothing is left. A receiver polled by a loop elsewhere can have
// each send call a notice (a wake), on the sending thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace parvisel::chan {

namespace detail {
template <class T>
struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver = true;
  std::shared_ptr<const std::function<void()>> on_send;
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}
  // A copy is a new sending end of the same channel.
  Sender(const Sender& other) : s_(other.s_) {
    if (s_) {
      std::lock_guard lock(s_->mu);
      ++s_->senders;
    }
  }
  Sender(Sender&& other) noexcept : s_(std::move(other.s_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(s_, other.s_);
    return *this;
  }
  ~Sender() { release(); }

  // False when the receiving end is gone (the value is dropped) or this end is empty.
  bool send(T value) const {
    if (!s_) return false;
    std::shared_ptr<const std::function<void()>> notice;
    {
      std::lock_guard lock(s_->mu);
      if (!s_->receiver) return false;
      s_->queue.push_back(std::move(value));
      notice = s_->on_send;
    }
    s_->cv.notify_one();
    if (notice) (*notice)();  // outside the lock: the notice may take locks of its own
    return true;
  }

  explicit operator bool() const { return static_cast<bool>(s_); }

 private:
  void release() {
    if (!s_) return;
    bool last;
    {
      std::lock_guard lock(s_->mu);
      last = --s_->senders == 0;
    }
    if (last) s_->cv.notify_all();
    s_.reset();
  }

  std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::Shared<T>> s) : s_(std::move(s)) {}
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  Receiver(Receiver&& other) noexcept : s_(std::move(other.s_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      release();
      s_ = std::move(other.s_);
    }
    return *this;
  }
  ~Receiver() { release(); }

  // The oldest value; waits for one. Nothing once every sending end is gone and the queue is empty.
  std::optional<T> recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lock(s_->mu);
    s_->cv.wait(lock, [&] { return !s_->queue.empty() || s_->senders == 0; });
    return pop();
  }

  // As recv, but gives up after the wait.
  template <class Rep, class Period>
  std::optional<T> recv_for(std::chrono::duration<Rep, Period> wait) {
    if (!s_) return std::nullopt;
    std::unique_lock lock(s_->mu);
    s_->cv.wait_for(lock, wait, [&] { return !s_->queue.empty() || s_->senders == 0; });
    return pop();
  }

  // The oldest value when one is waiting; never blocks.
  std::optional<T> try_recv() {
    if (!s_) return std::nullopt;
    std::lock_guard lock(s_->mu);
    return pop();
  }

  // From now on each successful send calls `notice` after the value is queued, on the sending thread; it
  // must not block. Called once at once when values already wait, so none goes unnoticed.
  void on_send(std::function<void()> notice) {
    if (!s_) return;
    auto shared = notice ? std::make_shared<const std::function<void()>>(std::move(notice)) : nullptr;
    bool waiting;
    {
      std::lock_guard lock(s_->mu);
      s_->on_send = shared;
      waiting = !s_->queue.empty();
    }
    if (shared && waiting) (*shared)();
  }

  // Every sending end is gone and nothing is left to receive.
  bool disconnected() const {
    if (!s_) return true;
    std::lock_guard lock(s_->mu);
    return s_->senders == 0 && s_->queue.empty();
  }

 private:
  std::optional<T> pop() {
    if (s_->queue.empty()) return std::nullopt;
    std::optional<T> v(std::move(s_->queue.front()));
    s_->queue.pop_front();
    return v;
  }

  void release() {
    if (!s_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(s_->mu);
      s_->receiver = false;
      dropped.swap(s_->queue);
      s_->on_send.reset();
    }
    s_.reset();
  }

  std::shared_ptr<detail::Shared<T>> s_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> channel() {
  auto s = std::make_shared<detail::Shared<T>>();
  return {Sender<T>(s), Receiver<T>(s)};
}

}  // namespace parvisel::chan
