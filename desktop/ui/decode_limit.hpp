#pragma once
// Qt keeps one allocation limit for every picture reader in the process. Each decoder reads while it
// holds a DecodeLimit of its own size: holders of one size read side by side, and another size waits
// until they are done, so no picture is ever read under a limit meant for a different decoder.
#include <chrono>

namespace parvisel::ui {

class DecodeLimit {
 public:
  using Clock = std::chrono::steady_clock;
  // Waits for the readers under other limits to finish, but not past `deadline`: held() says whether
  // the limit is in force.
  explicit DecodeLimit(int mib, Clock::time_point deadline = Clock::time_point::max());
  ~DecodeLimit();
  DecodeLimit(const DecodeLimit&) = delete;
  DecodeLimit& operator=(const DecodeLimit&) = delete;

  bool held() const { return held_; }

 private:
  bool held_ = false;
};

}  // namespace parvisel::ui
