#pragma once
// The self-update, the Desk's part: its state, the running check or installation, when the last check
// started, the automatic check every few hours, and what the update area shows.
// Threading: made, used and released on the window's thread with its Desk; the jobs run on workers and
// answer through the Desk's pending jobs.
#include <functional>
#include <optional>
#include <utility>

#include "desktop/shell/desk_jobs.hpp"
#include "desktop/shell/ports.hpp"
#include "desktop/shell/pending_jobs.hpp"
#include "desktop/shell/update_jobs.hpp"
#include "desktop/shell/wake.hpp"
#include "desktop/ui/animation.hpp"
#include "desktop/views/side_bar.hpp"

namespace parvisel::shell {

class Updates {
 public:
  // What the part uses of its Desk; every reference outlives the part.
  struct Ports {
    const DeskJobs& jobs;
    PendingJobs& pending;
    const Wake& wake;
    ui::Clock clock;
    Opener* opener;  // none: no page opens
    std::function<void()> redraw;
    std::function<void()> quit;  // the application quits for the new copy
  };
  explicit Updates(Ports ports) : ports_(std::move(ports)) {}

  // The owner's (manual) or the automatic check; none while one runs or installs.
  void check(bool manual);
  // Installs the release found, or opens its page when this copy cannot replace itself.
  void install();
  // The poll's part: the automatic check when one is due.
  void poll();
  // True once, after the state that restarts for the new copy arrived: the pass that took it ends.
  bool quitting() { return std::exchange(quitting_, false); }

  // What the update area draws.
  views::UpdateShown shown() const;
  // What tests read.
  const UpdateState& state() const { return state_; }
  bool running() const { return job_.has_value(); }

 private:
  friend struct UpdatesProbe;  // tests draw the area in each state
  void take(std::optional<UpdateState> state);

  Ports ports_;
  UpdateState state_ = update_state::Idle{};
  std::optional<Job> job_;
  std::optional<ui::Instant> last_check_;
  bool quitting_ = false;
};

}  // namespace parvisel::shell
