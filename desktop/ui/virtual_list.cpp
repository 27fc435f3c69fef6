#include "desktop/ui/virtual_list.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QEvent>
#include <QMouseEvent>

#include "desktop/ui/widget_style.hpp"
#include "desktop/ui/window.hpp"

namespace parvisel::ui {

namespace {

constexpr float kUnmeasured = std::numeric_limits<float>::quiet_NaN();
// The height rows are built for before the list has been laid out once.
constexpr float kFirstViewportPx = 800;
constexpr float kSlackPx = 0.5f;
// The thumb as the window's other scrollers draw theirs, on a track a little wider than it so it is
// easy to take hold of.
constexpr float kThumbWidthPx = 6;
constexpr float kThumbInsetPx = 2;
constexpr float kThumbMinPx = 24;
constexpr float kTrackWidthPx = 12;
constexpr float kJumpBottomPx = 12;

struct Thumb {
  float track = 0;   // length the thumb moves along, in the list's coordinates
  float length = 0;
  float at = 0;      // its top, from the track's top
  float range = 0;   // how far the rows can move
};

}  // namespace

// Follows the pointer while the thumb is held: the press grabbed the window, so moves and the release
// come to it wherever the pointer goes.
class ThumbDrag : public QObject {
 public:
  ThumbDrag(ListState& list, float grab) : list_(list), grab_(grab) {
    if (list_.window_) list_.window_->installEventFilter(this);
  }
  ~ThumbDrag() override {
    if (list_.window_) list_.window_->removeEventFilter(this);
  }
  void follow(float window_y);

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::MouseMove) {
      auto* move = static_cast<QMouseEvent*>(event);
      if (move->buttons().testFlag(Qt::LeftButton)) {
        follow(static_cast<float>(move->position().y()));
        return true;
      }
    }
    if (event->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
      // Stays until the next hold or the list's end: it is still being called.
      if (list_.window_) list_.window_->removeEventFilter(this);
    }
    return false;
  }

 private:
  ListState& list_;
  float grab_;  // where on the thumb the pointer holds it
};

namespace {

Thumb thumb_of(const ListState& s, float view) {
  Thumb t;
  t.track = view - 2 * kThumbInsetPx;
  const float content = s.content_height();
  t.range = content - view;
  if (t.range <= kSlackPx || t.track <= kThumbMinPx) return {};
  t.length = std::min(t.track, std::max(kThumbMinPx, t.track * view / content));
  t.at = (t.track - t.length) * std::clamp(s.position() / t.range, 0.0f, 1.0f);
  return t;
}

}  // namespace

void ThumbDrag::follow(float window_y) {
  if (!list_.viewport_h_) return;
  const Thumb t = thumb_of(list_, *list_.viewport_h_);
  if (t.length <= 0 || t.track <= t.length) return;
  const float top = window_y - list_.viewport_top_ - kThumbInsetPx - grab_;
  list_.scroll_to_position(std::clamp(top / (t.track - t.length), 0.0f, 1.0f) * t.range);
}

ListState::ListState(Window& window, std::size_t count, float estimate_px)
    : window_(&window), estimate_(std::max(1.0f, estimate_px)), heights_(count, kUnmeasured) {}

ListState::~ListState() = default;

float ListState::content_height() const {
  float sum = 0;
  for (std::size_t row = 0; row < heights_.size(); ++row) sum += height(row);
  return sum;
}

float ListState::position() const {
  if (stick_ && viewport_h_) return std::max(0.0f, content_height() - *viewport_h_);
  float sum = offset_;
  for (std::size_t row = 0; row < anchor_ && row < heights_.size(); ++row) sum += height(row);
  return sum;
}

void ListState::hold_thumb(float grab, std::optional<float> window_y) {
  drag_ = std::make_unique<ThumbDrag>(*this, grab);
  if (window_y) drag_->follow(*window_y);
}

void ListState::scroll_to_position(float y) {
  if (heights_.empty()) return;
  const float view = viewport_h_ ? *viewport_h_ : kFirstViewportPx;
  if (y >= content_height() - view - kSlackPx) {
    scroll_to_end();
    return;
  }
  stick_ = false;
  to_end_ = false;
  anchor_ = 0;
  offset_ = std::max(0.0f, y);
  normalise();
  if (window_) window_->refresh();
}

float ListState::height(std::size_t row) const {
  const float h = heights_[row];
  return std::isnan(h) ? estimate_ : h;
}

std::optional<float> ListState::measured(std::size_t row) const {
  if (row >= heights_.size() || std::isnan(heights_[row])) return std::nullopt;
  return heights_[row];
}

void ListState::reset(std::size_t count) {
  heights_.assign(count, kUnmeasured);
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
  heights_.insert(heights_.begin() + static_cast<std::ptrdiff_t>(start), inserted, kUnmeasured);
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
  // Rows built for this frame no longer name the same rows, and new ones may follow the end.
  built_.clear();
  if (inserted > 0) at_end_ = false;
  if (window_) window_->refresh();
  return {};
}

void ListState::remeasure(std::size_t row) {
  if (row < heights_.size()) heights_[row] = kUnmeasured;
  if (window_) window_->refresh();
}

void ListState::remeasure_all() {
  std::fill(heights_.begin(), heights_.end(), kUnmeasured);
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
  if (line_ > 0) {
    pending_ += dy;
    dy = line_ * std::trunc(pending_ / line_);
    pending_ -= dy;
    if (dy == 0) return;
  }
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
  // Back over rows whose height is known. A step into rows not laid out yet stays a distance above the
  // anchor's top, so that the estimate never stands in for pixels the owner asked to move.
  while (offset_ < 0 && anchor_ > 0 && !std::isnan(heights_[anchor_ - 1])) {
    --anchor_;
    offset_ += height(anchor_);
  }
  if (offset_ < 0 && anchor_ == 0) offset_ = 0;
}

void ListState::record(std::size_t row, const QRectF& rect) {
  if (row >= heights_.size()) return;
  heights_[row] = static_cast<float>(rect.height());
  built_.push_back({row, rect});
}

void ListState::settle(const QRectF& viewport) {
  const std::size_t n = heights_.size();
  // The viewport probe has no width of its own; the rows span the list.
  const float width = built_.empty() ? width_ : static_cast<float>(built_.front().rect.width());
  if (width_ >= 0 && std::abs(width - width_) > kSlackPx) {
    // Rows wrap differently at another width: only the ones laid out just now are still known.
    std::vector<float> fresh(n, kUnmeasured);
    for (const Built& b : built_) fresh[b.row] = static_cast<float>(b.rect.height());
    heights_ = std::move(fresh);
  }
  width_ = width;
  viewport_h_ = static_cast<float>(viewport.height());
  viewport_top_ = static_cast<float>(viewport.top());
  const bool was_out = end_out_of_view();
  if (n == 0 || built_.empty()) {
    anchor_ = 0;
    offset_ = 0;
    at_end_ = true;
    if (was_out && window_) window_->relayout();
    return;
  }
  const float top = static_cast<float>(viewport.top()), bottom = static_cast<float>(viewport.bottom());
  const Built& first = built_.front();
  const Built& last = built_.back();
  const bool ends = last.row + 1 == n;
  at_end_ = ends && last.rect.bottom() <= bottom + kSlackPx;
  if (guessed_above_) {
    // Rows above the anchor stood at guessed heights: now that they are measured, the distance above the
    // anchor falls on a row, and the next pass lays it out there.
    guessed_above_ = false;
    normalise();
    if (window_) window_->relayout();
    return;
  }
  anchor_ = first.row;
  offset_ = std::max(0.0f, top - static_cast<float>(first.rect.top()));
  for (const Built& b : built_) {
    if (b.rect.bottom() > top + kSlackPx) {
      anchor_ = b.row;
      offset_ = std::max(0.0f, top - static_cast<float>(b.rect.top()));
      break;
    }
  }
  const bool short_below = !ends && last.rect.bottom() < bottom - kSlackPx;
  const bool short_above = first.row > 0 && first.rect.top() > top + kSlackPx;
  // The end shows with empty space under it while rows above are out of view.
  const bool gap_after_end = ends && last.rect.bottom() < bottom - kSlackPx &&
                             (first.row > 0 || first.rect.top() < top - kSlackPx);
  if (bottom_up_) {
    if (!short_above) to_end_ = false;
  } else if (gap_after_end) {
    to_end_ = true;
  }
  if (follow_ && at_end_) stick_ = true;
  // The jump control shows or goes in this same frame.
  const bool flipped = was_out != end_out_of_view();
  if ((short_below || short_above || (!bottom_up_ && to_end_) || flipped) && window_) window_->relayout();
}

namespace {

// The track along the right edge and the thumb on it; a press on the thumb holds it where it was
// taken, a press beside it brings the thumb's middle under the pointer first.
Element scroll_track(const std::shared_ptr<ListState>& state, const Thumb& t) {
  const WidgetColors& colors = widget_colors();
  std::weak_ptr<ListState> weak = state;
  return div()
      .absolute()
      .top(px(0))
      .bottom(px(0))
      .right(px(0))
      .w(px(kTrackWidthPx))
      .on_mouse_down(MouseButton::Left,
                     [weak, t](const MouseDownEvent& e, EventContext& cx) {
                       auto s = weak.lock();
                       if (!s) return;
                       const float y = static_cast<float>(e.position.y() - cx.bounds().top()) - kThumbInsetPx;
                       const bool on_thumb = y >= t.at && y <= t.at + t.length;
                       if (on_thumb) {
                         s->hold_thumb(y - t.at, std::nullopt);
                       } else {
                         s->hold_thumb(t.length / 2, static_cast<float>(e.position.y()));
                       }
                       cx.stop_propagation();
                     })
      .child(div()
                 .absolute()
                 .top(px(kThumbInsetPx + t.at))
                 .h(px(t.length))
                 .right(px(kThumbInsetPx))
                 .w(px(kThumbWidthPx))
                 .rounded(px(kThumbWidthPx / 2))
                 .bg(colors.scroll_thumb)
                 .hover_bg(colors.scroll_thumb_hover));
}

}  // namespace

Element virtual_list(const std::shared_ptr<ListState>& state, const RowBuilder& build, ListChrome chrome) {
  ListState& s = *state;
  const std::size_t n = s.heights_.size();
  const float view = s.viewport_h_ ? *s.viewport_h_ : kFirstViewportPx;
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
  s.guessed_above_ = false;
  if (n > 0 && !s.bottom_up_) {
    first = s.stick_ || s.to_end_ ? 0 : std::min(s.anchor_, n - 1);
    above = first == s.anchor_ ? s.offset_ : 0;
    // The rows over a distance above the anchor are built at their estimates; once laid out they are
    // known, and a later pass places the anchor exactly.
    while (above < 0 && first > 0) {
      s.guessed_above_ = s.guessed_above_ || std::isnan(s.heights_[first - 1]);
      above += s.height(--first);
    }
    above = std::max(above, 0.0f);
    // Wherever a move or an estimate left the position, the first line shows whole.
    if (s.line_ > 0) above = s.line_ * std::round(above / s.line_);
    float sum = -above;
    end = first;
    while (end < n && sum < view) sum += s.height(end++);
  }
  Element column = div().absolute().left(px(0)).right(px(0));
  column = s.bottom_up_ ? std::move(column).bottom(px(0)) : std::move(column).top(px(-above));
  for (std::size_t row = first; row < end; ++row) {
    // The measuring canvas comes first so the row, not the canvas, is under the pointer.
    column.add_child(
        div()
            .child(canvas([state, row](const QRectF& r, const QRectF&) { state->record(row, r); }).cover_parent())
            .child(build(row)));
  }
  Element list = div()
                     .relative()
                     .overflow_hidden()
                     .on_scroll_wheel([state](const WheelEvent& e, EventContext& cx) {
                       state->scroll_by(static_cast<float>(-e.delta.y()));
                       cx.stop_propagation();
                     })
                     .child(std::move(column));
  if (const Thumb t = thumb_of(s, view); t.length > 0) list.add_child(scroll_track(state, t));
  if (chrome.jump && s.end_out_of_view()) {
    std::weak_ptr<ListState> weak = state;
    // A holder of no width on the middle line, so the rows beside the control stay under the pointer.
    list.add_child(div()
                       .absolute()
                       .left(percent(50))
                       .w(px(0))
                       .bottom(px(kJumpBottomPx))
                       .flex_row()
                       .justify_center()
                       .child(std::move(*chrome.jump).flex_none().on_click([weak](const ClickEvent&, EventContext& cx) {
                         if (auto st = weak.lock()) st->scroll_to_end();
                         cx.stop_propagation();
                       })));
  }
  // Last, so it runs after the rows have recorded themselves; no width, so it is never under the
  // pointer.
  list.add_child(canvas([state](const QRectF& r, const QRectF&) { state->settle(r); })
                     .absolute()
                     .left(px(0))
                     .top(px(0))
                     .bottom(px(0))
                     .w(px(0)));
  return list;
}

}  // namespace parvisel::ui
