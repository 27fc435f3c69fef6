/*
 * Runs queued jobs on detached threads, started on demand and ended when idle for too long. post()
 * queues a job, then either relies on the threads there are or starts one more. Callers and
 * threads share the queue and the counts under one mutex, in a state that outlives the Pool while
 * a thread still holds it.
 */
#include "core/session/pool.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace parvisel::session {

struct Pool::State {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  std::size_t threads = 0;
  std::size_t idle = 0;
  std::size_t cap = 1;
  std::chrono::milliseconds linger{0};
};

namespace {

void serve(const std::shared_ptr<Pool::State>& s) {
  std::unique_lock lock(s->mu);
  for (;;) {
    if (s->jobs.empty()) {
      ++s->idle;
      const bool woke = s->cv.wait_for(lock, s->linger, [&] { return !s->jobs.empty(); });
      --s->idle;
      if (!woke) break;
    }
    std::function<void()> job = std::move(s->jobs.front());
    s->jobs.pop_front();
    // Jobs run unlocked, so a slow one blocks neither post() nor the other threads.
    lock.unlock();
    job();
    job = nullptr;  // what the job holds goes before the next one waits
    lock.lock();
  }
  // Still under the lock since the wait ran out, so post() never counts on a thread that is
  // leaving.
  --s->threads;
}

}  // namespace

Pool::Pool(std::size_t cap, std::chrono::milliseconds linger) : state_(std::make_shared<State>()) {
  state_->cap = cap == 0 ? 1 : cap;
  state_->linger = linger;
}

bool Pool::post(std::function<void()> job) {
  std::unique_lock lock(state_->mu);
  state_->jobs.push_back(std::move(job));
  // A woken thread stays in `idle` until it gets the lock, hence the comparison with the queue:
  // one idle and two jobs, below the cap, starts a thread.
  if (state_->idle >= state_->jobs.size() || state_->threads >= state_->cap) {
    lock.unlock();
    state_->cv.notify_one();
    return true;
  }
  ++state_->threads;
  try {
    std::thread([s = state_] { serve(s); }).detach();
  } catch (const std::system_error&) {
    --state_->threads;
    if (state_->threads > 0) return true;  // a running thread will take it
    // The lock was held since the push, so the last job is this one.
    state_->jobs.pop_back();
    return false;
  }
  return true;
}

std::size_t Pool::threads() const {
  std::lock_guard lock(state_->mu);
  return state_->threads;
}

}  // namespace parvisel::session
