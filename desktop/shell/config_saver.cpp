// The worker that writes config.json for the window.
#include "desktop/shell/config_saver.hpp"

#include <algorithm>

#include "core/util/thread.hpp"

namespace parvisel::shell {

ConfigSaver::~ConfigSaver() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_one();
  if (worker_.joinable()) worker_.join();
}

void ConfigSaver::post(std::string kind, std::function<Status()> write) {
  {
    std::lock_guard lock(mutex_);
    auto same = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& w) { return w.first == kind; });
    if (same != waiting_.end())
      same->second = std::move(write);
    else
      waiting_.emplace_back(std::move(kind), std::move(write));
    if (!worker_.joinable()) worker_ = start_thread([this] { run(); });
  }
  changed_.notify_one();
}

void ConfigSaver::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !waiting_.empty() || ending_; });
    if (waiting_.empty()) return;  // ending, and every write has run
    auto write = std::move(waiting_.front().second);
    waiting_.erase(waiting_.begin());
    lock.unlock();
    (void)write();
    lock.lock();
  }
}

}  // namespace parvisel::shell
