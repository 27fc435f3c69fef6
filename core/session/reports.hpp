#pragma once
// The status reports of one session, on a lane of their own. A report not yet posted is replaced by a
// newer one, so however slow the posts at most one waits, and the newest state is what arrives; replies
// go through the session's other pool and never wait behind a report.
// Threading: send() from any thread, never blocking on the network. One thread of the lane posts; it
// holds only the lane's shared state and ends after a short idle time.
#include <memory>
#include <string>

#include "core/link/link.hpp"

namespace parvisel::session {

class ReportLane {
 public:
  explicit ReportLane(std::shared_ptr<Link> link);

  void send(std::string session, link::Report report);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace parvisel::session
