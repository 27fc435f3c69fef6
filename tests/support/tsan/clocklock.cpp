// Linked into the test programs of the ThreadSanitizer build only. That sanitizer (GCC 12's) does not
// intercept pthread_mutex_clocklock, which std::timed_mutex calls for a steady-clock deadline: it missed
// those locks, then reported their unlocks and every access they guard. This one forwards to
// pthread_mutex_timedlock, which it does intercept, with the deadline moved to the real-time clock.
#include <pthread.h>
#include <time.h>

#include <cstdint>

static std::int64_t clocklock_nanoseconds(const timespec& t) {
  return std::int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

extern "C" int pthread_mutex_clocklock(pthread_mutex_t* __restrict mutex, clockid_t clock,
                                       const timespec* __restrict deadline) noexcept {
  if (clock == CLOCK_REALTIME) return pthread_mutex_timedlock(mutex, deadline);
  timespec now{};
  timespec real{};
  ::clock_gettime(clock, &now);
  ::clock_gettime(CLOCK_REALTIME, &real);
  const std::int64_t at = clocklock_nanoseconds(real) + (clocklock_nanoseconds(*deadline) - clocklock_nanoseconds(now));
  const timespec real_deadline{static_cast<time_t>(at / 1'000'000'000), static_cast<long>(at % 1'000'000'000)};
  return pthread_mutex_timedlock(mutex, &real_deadline);
}
