/*
 * Cuts a clip to an element's padding box when its overflow on either axis is not visible, and
 * otherwise hands it on.
 */
#include "desktop/ui/clip.hpp"

#include <algorithm>

namespace parvisel::ui {

QRectF common(const QRectF& a, const QRectF& b) {
  // Spans 0..10 and 20..30 give left 20 and right 10, a width of -10.
  return {QPointF(std::max(a.left(), b.left()), std::max(a.top(), b.top())),
          QPointF(std::min(a.right(), b.right()), std::min(a.bottom(), b.bottom()))};
}

bool clips(const Style& st) { return st.overflow_x != Overflow::Visible || st.overflow_y != Overflow::Visible; }

QRectF padding_box(const Element& e) {
  const auto& bw = e.style().border_width;
  return e.laid.rect.adjusted(bw.left, bw.top, -bw.right, -bw.bottom);
}

QRectF clip_inside(const Element& e, const QRectF& clip) {
  return clips(e.style()) ? common(clip, padding_box(e)) : clip;
}

}  // namespace parvisel::ui
