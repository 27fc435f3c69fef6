#pragma once
// When the buttons of an approval or question card may act. A card is known by its request id; its
// buttons count a press only from kArmDelay after the first frame that drew that id, and a click only when
// its press was counted on the card of that same id. So a double click, or a card that appears under the
// pointer between a press and its release, never answers a request the owner has not seen. The same wait
// starts over each time the window comes back into view (shown, restored or activated again), and while
// it is out of view no press counts: a window raised under a click meant for another program must not
// answer with that click.
// The root view keeps one guard per card place across frames (a press and its release may fall in
// different frames) and tells it each frame which id it draws. Main thread only.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/ui/animation.hpp"

namespace parvisel::views {

class CardGuard {
 public:
  static constexpr std::chrono::milliseconds kArmDelay{500};

  explicit CardGuard(ui::Clock clock = [] { return std::chrono::steady_clock::now(); });

  // A frame draws the card of `id`: a new id restarts the wait and forgets any press.
  void drawn(std::string_view id);
  // No card is drawn in this place any more.
  void cleared();
  // The window left the owner's view (hidden, minimised, another window active): no press counts, and
  // any press under way is forgotten.
  void out_of_view();
  // The window is in view again: the card drawn now waits kArmDelay from this moment.
  void in_view();

  const std::string& id() const { return id_; }
  std::optional<ui::Instant> shown_at() const { return shown_at_; }

  // A press on a button of the card drawn for `id`: counted only while `id` is the card drawn and its wait
  // is over.
  void press(std::string_view id);
  // A click on a button of the card drawn for `id`: true only when its press was counted for that id.
  // The press is forgotten either way.
  bool release(std::string_view id);

 private:
  ui::Clock clock_;
  std::string id_;
  std::optional<ui::Instant> shown_at_;
  std::optional<std::string> pressed_;
  bool out_of_view_ = false;
};

}  // namespace parvisel::views
