#pragma once
// SIGTERM and SIGINT quit the application the normal way, so that shutdown runs (the goodbye, the lent
// browser closed). The handler only writes a byte to a pipe; the window's thread reads it and quits. A
// second signal while that quit runs ends the process at once, as if nothing were handled.
// Threading: one at a time per process, made and destroyed on the window's thread.
#include <functional>
#include <memory>

class QSocketNotifier;

namespace parvisel::shell {

class QuitOnSignals {
 public:
  // quit runs on the window's thread on the first signal.
  explicit QuitOnSignals(std::function<void()> quit);
  ~QuitOnSignals();  // the signals' earlier handling comes back
  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;

  // Whether the handlers are in place (false when the pipe could not be made).
  bool active() const { return notifier_ != nullptr; }

 private:
  std::function<void()> quit_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace parvisel::shell
