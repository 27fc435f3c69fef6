// The worker that writes config.json for the window, and the window's side of it.
#include "desktop/shell/config_saver.hpp"

#include <algorithm>
#include <utility>

#include "core/util/thread.hpp"

namespace parvisel::shell {

ConfigSaver::~ConfigSaver() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void ConfigSaver::post(std::string kind, std::function<Status()> write, Done done) {
  {
    std::lock_guard lock(mutex_);
    if (!kind.empty()) {
      // The newest of a kind goes last, so it never lands before a write posted between the two (a share
      // stopped, then shared again); an ordering point stops the search.
      for (auto w = waiting_.rbegin(); w != waiting_.rend() && !w->kind.empty(); ++w) {
        if (w->kind == kind) {
          waiting_.erase(std::next(w).base());
          break;
        }
      }
    }
    waiting_.push_back({std::move(kind), std::move(write), std::move(done)});
    if (!worker_.joinable()) worker_ = start_thread([this] { run(); });
  }
  changed_.notify_all();
}

void ConfigSaver::flush() {
  std::unique_lock lock(mutex_);
  if (waiting_.empty() && !running_) return;
  // A mark of its own at the end: once it has run, so has everything before it.
  bool reached = false;
  waiting_.push_back({"", [] { return Status{}; },
                      [&](const Status&) {
                        std::lock_guard mark(mutex_);
                        reached = true;
                      }});
  if (!worker_.joinable()) worker_ = start_thread([this] { run(); });
  changed_.notify_all();
  changed_.wait(lock, [&] { return reached; });
}

bool ConfigSaver::idle() {
  std::lock_guard lock(mutex_);
  return waiting_.empty() && !running_;
}

void ConfigSaver::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !waiting_.empty() || ending_; });
    if (waiting_.empty()) return;  // ending, and every write has run
    Write next = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    running_ = true;
    lock.unlock();
    const Status status = next.write();
    if (next.done) next.done(status);
    lock.lock();
    running_ = false;
    changed_.notify_all();  // a flush waits for its mark
  }
}

WindowSaves::WindowSaves() { std::tie(outcomes_tx_, outcomes_) = chan::channel<std::function<void()>>(); }

void WindowSaves::wake_with(const Wake& wake) {
  if (wake) outcomes_.on_send(wake);
}

void WindowSaves::post(std::string kind, std::function<Status()> write, std::function<void(const Status&)> then) {
  ConfigSaver::Done done;
  if (then) {
    done = [tx = outcomes_tx_, then = std::move(then)](const Status& status) {
      (void)tx.send([then, status] { then(status); });  // dropped once the window is gone
    };
  }
  saver_.post(std::move(kind), std::move(write), std::move(done));
}

void WindowSaves::after_queue(std::function<void()> then) {
  saver_.post(
      "", [] { return Status{}; }, [tx = outcomes_tx_, then = std::move(then)](const Status&) { (void)tx.send(then); });
}

void WindowSaves::take() {
  // One batch at a time: an outcome's handler may post again, and its outcome waits for a later pass.
  std::vector<std::function<void()>> arrived;
  while (auto outcome = outcomes_.try_recv()) arrived.push_back(std::move(*outcome));
  for (auto& outcome : arrived) outcome();
}

void WindowSaves::flush() {
  saver_.flush();
  take();
}

}  // namespace parvisel::shell
