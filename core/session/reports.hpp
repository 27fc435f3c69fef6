#pragma once
// The status reports of one session, on a lane of their own. A report not yet posted is replaced by a
// newer one, so however slow the posts at most one waits, and the newest state is what arrives; replies
// go through the session's other pool and never wait behind a report. A post begins at least a second
// after the one before: the first report after a quiet spell goes at once, a stream of changes costs
// about one report a second, and the last state of the stream is always posted. When the session ends,
// the report still waiting goes before the goodbye.
// Threading: send() from any thread, never blocking on the network or on the lane's wait; close() blocks
// for its post. One thread of the lane posts and waits out the second; it holds only the lane's shared
// state and ends after a short idle time.
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/link/link.hpp"

namespace parvisel::session {

class ReportLane {
 public:
  using Clock = std::chrono::steady_clock;
  // Waits, on the lane's thread, until the next post may begin; a test holds it to see what waits.
  using WaitUntil = std::function<void(Clock::time_point)>;

  explicit ReportLane(std::shared_ptr<Link> link, WaitUntil wait_until = {});

  void send(std::string session, link::Report report);
  // Before the goodbye: the report waiting for its gap is posted at once, on the caller's thread, once a
  // post under way has ended; later reports are dropped.
  void close();

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace parvisel::session
