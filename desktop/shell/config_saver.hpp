#pragma once
// Writes to config.json made off the window's thread. A write waits for the configuration lock, which
// another copy of the program or a slow disk may hold; the window's thread hands its writes here instead.
// One worker runs them in turn, so they never race each other; a write still waiting when another of the
// same kind comes is replaced by it (only the newest value matters). Nothing is lost at the end: the
// destructor runs every write still waiting before it returns.
// Threading: post() from any thread, never waiting for the file or its lock. The worker starts at the
// first post and is joined by the destructor.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/util/result.hpp"

namespace parvisel::shell {

class ConfigSaver {
 public:
  ConfigSaver() = default;
  ConfigSaver(const ConfigSaver&) = delete;
  ConfigSaver& operator=(const ConfigSaver&) = delete;
  ~ConfigSaver();

  // Queues a write of one kind (say "window"); one of that kind still waiting is dropped for it. Its
  // outcome is not reported: the caller keeps the value in memory either way.
  void post(std::string kind, std::function<Status()> write);

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::pair<std::string, std::function<Status()>>> waiting_;  // in the order first posted
  bool ending_ = false;
  std::thread worker_;
};

}  // namespace parvisel::shell
