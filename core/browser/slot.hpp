#pragma once
// The browser slot: the one shared place that holds the lent browser, at most one per process.
// Threading: workers hold the slot for a whole start and action (hold, hold_until); the window's thread
// never waits for it nor for the browser: its requests (close_soon, show_soon) are carried out by the
// slot's own thread when the slot is free, else by the holder as it lets go, so none is lost while a
// worker holds the browser. raise_fence and try_hold return at once.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "core/browser/driver.hpp"

namespace parvisel::browser {

class Slot {
 public:
  // The slot held by one thread; letting go first carries out what was asked meanwhile.
  class Held {
   public:
    Held(Held&& other) noexcept : slot_(std::exchange(other.slot_, nullptr)) {}
    Held& operator=(Held&&) = delete;
    ~Held();

    // The lent browser, empty when none was started; replacing it drops (and closes) the old one.
    std::unique_ptr<Driver>& browser() { return slot_->browser_; }

   private:
    friend class Slot;
    explicit Held(Slot& slot) : slot_(&slot) {}
    Slot* slot_;
  };

  Slot() = default;
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;
  ~Slot();

  Held hold();
  // None when another holder keeps it past the deadline.
  std::optional<Held> hold_until(std::chrono::steady_clock::time_point deadline);
  // Never waits: none when the slot is busy.
  std::optional<Held> try_hold();

  // Closes and drops the browser now, or as soon as the current holder lets go.
  void close_soon();
  // Shows a page bar state (with the agent's name on the bar) on a live browser, now or at let-go.
  void show_soon(std::string bar_name, std::string state);

  // Raised whenever browser actions already sent must not run any more (a pause, a release, a hold
  // from the web, a site sign-in); a worker compares the value it started with once it holds the slot.
  std::uint64_t fence() const { return fence_.load(); }
  void raise_fence(std::string why);
  // The reason given with the last raise.
  std::string fence_reason() const;

 private:
  void carry_out_asked();  // while held
  bool anything_asked() const;
  void let_go();
  // Wakes the slot's thread, started on first use, to carry out what was asked if the slot is free.
  void kick();
  void carry_out_loop();

  std::timed_mutex mu_;
  std::unique_ptr<Driver> browser_;  // under mu_

  mutable std::mutex asked_mu_;  // held only for a few assignments; never while waiting for mu_
  bool close_asked_ = false;
  std::optional<std::pair<std::string, std::string>> show_asked_;  // bar name, state
  std::string fence_reason_;
  std::atomic<std::uint64_t> fence_{0};

  std::mutex kick_mu_;
  std::condition_variable kicked_cv_;
  bool kicked_ = false;  // under kick_mu_
  bool ending_ = false;  // under kick_mu_
  std::thread carrier_;  // under kick_mu_; joined by the destructor
};

}  // namespace parvisel::browser
