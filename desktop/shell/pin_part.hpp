#pragma once
// The PIN pad of the agent picker, the Desk's part: the digits typed, the first entry of a new PIN while
// it is confirmed, the pad's message, and the unlock job while it runs.
// Threading: made, used and released on the window's thread with its Desk; the unlock job runs on a
// worker and answers through the Desk's pending jobs.
#include <functional>
#include <optional>
#include <string>

#include "core/config/config.hpp"
#include "desktop/shell/desk_jobs.hpp"
#include "desktop/shell/pending_jobs.hpp"
#include "desktop/shell/wake.hpp"
#include "desktop/ui/focus.hpp"
#include "desktop/views/pin_pad.hpp"

namespace parvisel::shell {

class PinEntry {
 public:
  // What the part uses of its Desk; every reference outlives the part.
  struct Ports {
    const Config& config;
    const DeskJobs& jobs;
    PendingJobs& pending;
    const Wake& wake;
    std::function<void()> redraw;
    std::function<void()> unlocked;  // the service took the PIN: connect again
  };
  explicit PinEntry(Ports ports) : ports_(std::move(ports)) {}

  // Opens the pad to unlock with the PIN set, or to choose one.
  void open(bool pin_set);
  void close() { pad_.reset(); }
  // A key of the pad: a digit, "back", "cancel" or "enter". Nothing while the unlock job runs.
  void key(const std::string& word);

  bool is_open() const { return pad_.has_value(); }
  // The pad as the picker draws it; none while it is closed.
  std::optional<views::PinPadModel> model() const;

 private:
  struct Pad {
    std::optional<Job> waiting;  // the unlock job while it runs
    std::string digits;
    std::string first;  // the first entry of a new PIN while it is confirmed
    std::string message;
    views::PinMode mode = views::PinMode::Unlock;
  };
  void take(std::optional<Status> outcome);

  Ports ports_;
  std::optional<Pad> pad_;
};

}  // namespace parvisel::shell
