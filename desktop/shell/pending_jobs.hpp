#pragma once
// The one-result jobs the window waits on, taken in one loop by the poll. A started job's receiver is given
// to PendingJobs with what to do with its result; the caller keeps the Job handle where the result matters
// (a stage, the PIN pad, a running start). Dropping the handle drops the result unread, as dropping the
// receiver would; the handler runs at most once, with the value, or with nothing when the job ended
// without sending one.
// Threading: the window's thread only; jobs send on their channels from any thread.
#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/util/channel.hpp"

namespace parvisel::shell {

class PendingJobs;

// A job whose result the window still waits for. Move-only.
class Job {
 public:
  Job() = default;
  Job(Job&&) noexcept = default;
  Job& operator=(Job&&) noexcept = default;
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

 private:
  friend class PendingJobs;
  struct Waiting {
    virtual ~Waiting() = default;
    // Runs the handler when the result waits or the job has ended; true once it has run.
    virtual bool take() = 0;
  };
  template <class T, class F>
  struct WaitingFor final : Waiting {
    WaitingFor(chan::Receiver<T> r, F f) : rx(std::move(r)), on_result(std::move(f)) {}
    bool take() override {
      std::optional<T> got = rx.try_recv();
      if (!got && !rx.disconnected()) return false;
      on_result(std::move(got));
      return true;
    }
    chan::Receiver<T> rx;
    F on_result;
  };
  explicit Job(std::shared_ptr<Waiting> waiting) : waiting_(std::move(waiting)) {}
  std::shared_ptr<Waiting> waiting_;
};

class PendingJobs {
 public:
  // Waits for the job's one result; `on_result(std::optional<T>)` runs from a later drain().
  template <class T, class F>
  [[nodiscard]] Job await(chan::Receiver<T> rx, F on_result) {
    auto waiting = std::make_shared<Job::WaitingFor<T, F>>(std::move(rx), std::move(on_result));
    waiting_.push_back(waiting);
    return Job(std::move(waiting));
  }

  // Runs the handler of every job whose result waits or whose job has ended, jobs awaited by those
  // handlers included. A handler may drop any handle, its own too.
  void drain() {
    // Handlers only add at the end, so an index stays on its job; nothing else erases.
    for (std::size_t i = 0; i < waiting_.size();) {
      std::shared_ptr<Job::Waiting> job = waiting_[i].lock();  // kept alive while its handler runs
      if (job && !job->take()) {
        ++i;
      } else {
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }

 private:
  std::vector<std::weak_ptr<Job::Waiting>> waiting_;
};

}  // namespace parvisel::shell
