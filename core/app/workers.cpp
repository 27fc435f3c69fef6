/*
 * Runs each job on its own thread, joins finished threads at the next start, and at shutdown joins
 * or detaches the rest.
 */
#include "core/app/workers.hpp"

#include "core/util/thread.hpp"

namespace parvisel::app {

Workers::~Workers() { wait_all(std::chrono::seconds(1)); }

void Workers::start(std::function<void()> job) {
  join_ended();
  auto ended = std::make_shared<bool>(false);
  {
    std::lock_guard lock(count_->mu);
    // Counted before the thread exists, so a wait right after start cannot see zero too early.
    ++count_->active;
  }
  // The thread shares ownership of counter and flag, so once detached it can still finish after
  // this object is gone.
  entries_.push_back({start_thread([count = count_, ended, job = std::move(job)] {
                        job();
                        std::lock_guard lock(count->mu);
                        *ended = true;
                        --count->active;
                        count->cv.notify_all();
                      }),
                      ended});
}

void Workers::join_ended() {
  std::vector<Entry> ended;
  {
    std::lock_guard lock(count_->mu);
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (*it->ended) {
        ended.push_back(std::move(*it));
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // These have run their jobs, so joining is brief.
  for (Entry& e : ended) e.thread.join();
}

void Workers::wait_all(std::chrono::milliseconds patience) {
  // Workers let go by an earlier wait have had their patience; only the ones started since count.
  if (entries_.empty()) return;
  {
    std::unique_lock lock(count_->mu);
    count_->cv.wait_for(lock, patience, [&] { return count_->active == 0; });
  }
  join_ended();
  // Destroying a joinable std::thread would terminate the process.
  for (Entry& e : entries_) e.thread.detach();
  entries_.clear();
}

std::size_t Workers::active() const {
  std::lock_guard lock(count_->mu);
  return count_->active;
}

}  // namespace parvisel::app
