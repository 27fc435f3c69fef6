#include "core/browser/slot.hpp"

#include "core/util/thread.hpp"

namespace parvisel::browser {

Slot::Held::~Held() {
  if (slot_ != nullptr) slot_->let_go();
}

Slot::~Slot() {
  {
    std::lock_guard lock(kick_mu_);
    ending_ = true;
  }
  kicked_cv_.notify_all();
  if (carrier_.joinable()) carrier_.join();
  if (browser_) browser_->close();
}

Slot::Held Slot::hold() {
  mu_.lock();
  return Held(*this);
}

std::optional<Slot::Held> Slot::hold_until(std::chrono::steady_clock::time_point deadline) {
  if (!mu_.try_lock_until(deadline)) return std::nullopt;
  return Held(*this);
}

std::optional<Slot::Held> Slot::try_hold() {
  if (!mu_.try_lock()) return std::nullopt;
  return Held(*this);
}

void Slot::close_soon() {
  {
    std::lock_guard lock(asked_mu_);
    close_asked_ = true;
  }
  kick();
}

void Slot::show_soon(std::string bar_name, std::string state) {
  {
    std::lock_guard lock(asked_mu_);
    show_asked_.emplace(std::move(bar_name), std::move(state));
  }
  kick();
}

void Slot::kick() {
  {
    std::lock_guard lock(kick_mu_);
    kicked_ = true;
    if (!carrier_.joinable()) carrier_ = start_thread([this] { carry_out_loop(); });
  }
  kicked_cv_.notify_all();
}

// A busy slot is left alone: its holder carries out the request as it lets go.
void Slot::carry_out_loop() {
  std::unique_lock lock(kick_mu_);
  for (;;) {
    kicked_cv_.wait(lock, [&] { return kicked_ || ending_; });
    if (ending_) return;
    kicked_ = false;
    lock.unlock();
    if (mu_.try_lock()) let_go();
    lock.lock();
  }
}

void Slot::raise_fence(std::string why) {
  std::lock_guard lock(asked_mu_);
  fence_reason_ = std::move(why);
  fence_.fetch_add(1);
}

std::string Slot::fence_reason() const {
  std::lock_guard lock(asked_mu_);
  return fence_reason_;
}

bool Slot::anything_asked() const {
  std::lock_guard lock(asked_mu_);
  return close_asked_ || show_asked_.has_value();
}

void Slot::carry_out_asked() {
  bool close;
  std::optional<std::pair<std::string, std::string>> show;
  {
    std::lock_guard lock(asked_mu_);
    close = std::exchange(close_asked_, false);
    show = std::exchange(show_asked_, std::nullopt);
  }
  if (!browser_) return;
  if (close) {
    browser_->close();
    browser_.reset();
    return;
  }
  if (show && browser_->alive()) {
    browser_->set_bar_name(std::move(show->first));
    browser_->show(show->second, "");
  }
}

// A request made while the lock was being given back is seen here after the unlock: either this
// thread takes the slot again to carry it out, or the thread that now holds it will on its let-go.
void Slot::let_go() {
  for (;;) {
    carry_out_asked();
    mu_.unlock();
    if (!anything_asked() || !mu_.try_lock()) return;
  }
}

}  // namespace parvisel::browser
