#include "desktop/ui/virtual_list.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "desktop/ui/window.hpp"

namespace parvisel::ui {

namespace {

constexpr float UNMEASURED = std::numeric_limits<float>::quiet_NaN();
// The height rows are built for before the list has been laid out once.
constexpr float FIRST_VIEWPORT_PX = 800;
constexpr float SLACK_PX = 0.5f;

}  // namespace

ListState::ListState(Window& window, std::size_t count, float estimate_px)
    : window_(&window), estimate_(std::max(1.0f, estimate_px)), heights_(count, UNMEASURED) {}

float ListState::height(std::size_t row) const {
  const float h = heights_[row];
  return std::isnan(h) ? estimate_ : h;
}

std::optional<float> ListState::measured(std::size_t row) const {
  if (row >= heights_.size() || std::isnan(heights_[row])) return std::nullopt;
  return heights_[row];
}

void ListState::reset(std::size_t count) {
  heights_.assign(count, UNMEASURED);
  anchor_ = 0;
  offset_ = 0;
  stick_ = follow_;
  to_end_ = false;
  at_end_ = false;
  built_.clear();
}

Status ListState::splice(std::size_t start, std::size_t end, std::size_t inserted) {
  const std::size_t n = heights_.size();
  if (start > end || end > n) {
    return fail("rows " + std::to_string(start) + ".." + std::to_string(end) + " are not in a list of " +
                std::to_string(n));
  }
  heights_.erase(heights_.begin() + static_cast<std::ptrdiff_t>(start),
                 heights_.begin() + static_cast<std::ptrdiff_t>(end));
  heights_.insert(heights_.begin() + static_cast<std::ptrdiff_t>(start), inserted, UNMEASURED);
  if (n == 0) {
    anchor_ = 0;
    offset_ = 0;
  } else if (end <= anchor_) {
    // Everything changed lies above the first visible row: it keeps its place on screen.
    anchor_ = anchor_ - (end - start) + inserted;
  } else if (start <= anchor_) {
    // The first visible row itself was replaced: its replacement takes the place.
    const std::size_t into = anchor_ - start;
    anchor_ = inserted > 0 ? start + std::min(into, inserted - 1) : start;
    if (inserted == 0) offset_ = 0;
  }
  if (heights_.empty()) {
    anchor_ = 0;
    offset_ = 0;
  } else {
    anchor_ = std::min(anchor_, heights_.size() - 1);
  }
  // Rows built for this frame no longer name the same rows.
  built_.clear();
  if (window_) window_->refresh();
  return {};
}

void ListState::remeasure(std::size_t row) {
  if (row < heights_.size()) heights_[row] = UNMEASURED;
  if (window_) window_->refresh();
}

void ListState::remeasure_all() {
  std::fill(heights_.begin(), heights_.end(), UNMEASURED);
  if (window_) window_->refresh();
}

void ListState::set_follow_end(bool follow) {
  follow_ = follow;
  if (!follow) stick_ = false;
  if (follow && at_end_) stick_ = true;
}

void ListState::scroll_to(std::size_t row) {
  stick_ = false;
  to_end_ = false;
  anchor_ = heights_.empty() ? 0 : std::min(row, heights_.size() - 1);
  offset_ = 0;
  if (window_) window_->refresh();
}

void ListState::scroll_to_end() {
  to_end_ = true;
  if (follow_) stick_ = true;
  if (window_) window_->refresh();
}

void ListState::scroll_by(float dy) {
  if (heights_.empty() || dy == 0) return;
  if (dy > 0 && (stick_ || at_end_)) return;
  if (dy < 0) {
    stick_ = false;
    to_end_ = false;
  }
  offset_ += dy;
  normalise();
  if (window_) window_->refresh();
}

void ListState::normalise() {
  while (anchor_ + 1 < heights_.size() && offset_ >= height(anchor_)) {
    offset_ -= height(anchor_);
    ++anchor_;
  }
  while (offset_ < 0 && anchor_ > 0) {
    --anchor_;
    offset_ += height(anchor_);
  }
  if (offset_ < 0) offset_ = 0;
}

void ListState::record(std::size_t row, const QRectF& rect) {
  if (row >= heights_.size()) return;
  heights_[row] = static_cast<float>(rect.height());
  built_.push_back({row, rect});
}

void ListState::settle(const QRectF& viewport) {
  const std::size_t n = heights_.size();
  const float width = static_cast<float>(viewport.width());
  if (width_ >= 0 && std::abs(width - width_) > SLACK_PX) {
    // Rows wrap differently at another width: only the ones laid out just now are still known.
    std::vector<float> fresh(n, UNMEASURED);
    for (const Built& b : built_) fresh[b.row] = static_cast<float>(b.rect.height());
    heights_ = std::move(fresh);
  }
  width_ = width;
  viewport_h_ = static_cast<float>(viewport.height());
  if (n == 0 || built_.empty()) {
    anchor_ = 0;
    offset_ = 0;
    at_end_ = true;
    return;
  }
  const float top = static_cast<float>(viewport.top()), bottom = static_cast<float>(viewport.bottom());
  const Built& first = built_.front();
  const Built& last = built_.back();
  anchor_ = first.row;
  offset_ = std::max(0.0f, top - static_cast<float>(first.rect.top()));
  for (const Built& b : built_) {
    if (b.rect.bottom() > top + SLACK_PX) {
      anchor_ = b.row;
      offset_ = std::max(0.0f, top - static_cast<float>(b.rect.top()));
      break;
    }
  }
  const bool ends = last.row + 1 == n;
  at_end_ = ends && last.rect.bottom() <= bottom + SLACK_PX;
  const bool short_below = !ends && last.rect.bottom() < bottom - SLACK_PX;
  const bool short_above = first.row > 0 && first.rect.top() > top + SLACK_PX;
  // The end shows with empty space under it while rows above are out of view.
  const bool gap_after_end = ends && last.rect.bottom() < bottom - SLACK_PX && (first.row > 0 || first.rect.top() < top - SLACK_PX);
  if (bottom_up_) {
    if (!short_above) to_end_ = false;
  } else if (gap_after_end) {
    to_end_ = true;
  }
  if (follow_ && at_end_) stick_ = true;
  if ((short_below || short_above || (!bottom_up_ && to_end_)) && window_) window_->relayout();
}

Element virtual_list(std::shared_ptr<ListState> state, RowBuilder build) {
  ListState& s = *state;
  const std::size_t n = s.heights_.size();
  const float view = s.viewport_h_ > 0 ? s.viewport_h_ : FIRST_VIEWPORT_PX;
  s.built_.clear();
  std::size_t first = 0, end = 0;
  float above = 0;  // how far the first built row's top is above the list's top
  s.bottom_up_ = false;
  if (n > 0 && (s.stick_ || s.to_end_)) {
    first = n;
    float sum = 0;
    while (first > 0 && sum < view) sum += s.height(--first);
    end = n;
    s.bottom_up_ = sum >= view;  // rows that do not fill the list start at its top
  }
  if (!s.bottom_up_) s.to_end_ = false;  // rows that fit show from the top, which is the end too
  if (n > 0 && !s.bottom_up_) {
    first = s.stick_ || s.to_end_ ? 0 : std::min(s.anchor_, n - 1);
    above = first == s.anchor_ ? s.offset_ : 0;
    float sum = -above;
    end = first;
    while (end < n && sum < view) sum += s.height(end++);
  }
  Element column = div().absolute().left(px(0)).right(px(0));
  column = s.bottom_up_ ? std::move(column).bottom(px(0)) : std::move(column).top(px(-above));
  for (std::size_t row = first; row < end; ++row) {
    column.add_child(div().child(build(row)).child(
        canvas([state, row](const QRectF& r) { state->record(row, r); }).cover_parent()));
  }
  return div()
      .relative()
      .overflow_hidden()
      .on_scroll_wheel([state](const WheelEvent& e, EventContext& cx) {
        state->scroll_by(static_cast<float>(-e.delta.y()));
        cx.stop_propagation();
      })
      .child(std::move(column))
      .child(canvas([state](const QRectF& r) { state->settle(r); }).cover_parent());
}

}  // namespace parvisel::ui
