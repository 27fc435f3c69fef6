/*
 * Remembers the drawn card's id, when its wait began and at most one counted press, which a
 * release then uses up.
 */
#include "desktop/views/card_guard.hpp"

#include <utility>

namespace parvisel::views {

CardGuard::CardGuard(ui::Clock clock) : clock_(std::move(clock)) {}

void CardGuard::drawn(std::string_view id) {
  // Runs every frame, so the same id must leave the time alone, or the wait would never end.
  if (shown_at_ && id_ == id) return;
  id_.assign(id);
  shown_at_ = clock_();
  pressed_.reset();
}

void CardGuard::cleared() {
  id_.clear();
  shown_at_.reset();
  pressed_.reset();
}

void CardGuard::out_of_view() {
  out_of_view_ = true;
  pressed_.reset();
}

void CardGuard::in_view() {
  if (!out_of_view_) return;
  out_of_view_ = false;
  // With no card drawn there is no wait to restart.
  if (shown_at_) shown_at_ = clock_();
}

void CardGuard::press(std::string_view id) {
  pressed_.reset();
  if (out_of_view_ || !shown_at_ || id_ != id) return;
  if (clock_() - *shown_at_ < kArmDelay) return;
  pressed_.emplace(id);
}

bool CardGuard::release(std::string_view id) {
  const bool counted = !out_of_view_ && pressed_ && *pressed_ == id && shown_at_ && id_ == id;
  pressed_.reset();
  return counted;
}

}  // namespace parvisel::views
