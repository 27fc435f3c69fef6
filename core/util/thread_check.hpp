#pragma once
// A check of "used on one thread only", for the objects that live on the window's thread: the first
// checked call binds the checker to its thread, and a checked call from any other thread ends the process
// naming the place. Active where NDEBUG is off or PARVISEL_THREAD_CHECKS is defined; elsewhere it is
// empty and its checks compile to nothing.
// Threading: check() from any thread (that is its point); detach() on the bound thread, or before any
// other thread can reach the object.
#include <source_location>

#if !defined(NDEBUG) || defined(PARVISEL_THREAD_CHECKS)
#define PARVISEL_THREAD_CHECKS_ON 1
#include <atomic>
#include <thread>
#endif

namespace parvisel {

class ThreadCheck {
 public:
  ThreadCheck() = default;
  // A copy or a moved-to object is a new one: it binds where it is first used.
  ThreadCheck(const ThreadCheck&) {}
  ThreadCheck& operator=(const ThreadCheck&) { return *this; }

#ifdef PARVISEL_THREAD_CHECKS_ON
  void check(std::source_location where = std::source_location::current()) const {
    const std::thread::id here = std::this_thread::get_id();
    std::thread::id expected{};
    if (bound_.compare_exchange_strong(expected, here, std::memory_order_relaxed) || expected == here) return;
    wrong_thread(where);
  }
  void detach() { bound_.store(std::thread::id{}, std::memory_order_relaxed); }

 private:
  [[noreturn]] static void wrong_thread(const std::source_location& where);
  mutable std::atomic<std::thread::id> bound_{};
#else
  void check(std::source_location = std::source_location::current()) const {}
  void detach() {}
#endif
};

}  // namespace parvisel
