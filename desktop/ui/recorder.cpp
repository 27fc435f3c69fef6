/*
 * Puts an extra first child into a named box; the child's canvas callback receives the box's
 * bounds and clip, and shown_part decides what goes to the single process-wide hook. The hook is
 * read again inside the callback, so a tree built while recording reports nothing once the hook
 * has been cleared.
 */
#include "desktop/ui/recorder.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "desktop/ui/clip.hpp"

namespace parvisel::ui {

namespace {

constexpr qreal kSliverPx = 0.5;

BoundsRecorder& recorder() {
  static BoundsRecorder hook;
  return hook;
}

}  // namespace

void set_bounds_recorder(BoundsRecorder hook) { recorder() = std::move(hook); }

bool recording_bounds() { return static_cast<bool>(recorder()); }

std::optional<QRectF> shown_part(const QRectF& bounds, const QRectF& clip) {
  const QRectF shown = common(bounds, clip);
  // A 20 px wide box needs 0.5 px inside the clip, a 0.3 px one its full 0.3.
  if (shown.width() < std::min(kSliverPx, bounds.width()) || shown.height() < std::min(kSliverPx, bounds.height()))
    return std::nullopt;
  return shown;
}

Element recorded(Element box) {
  std::string id = box.id_text();
  return recorded_as(std::move(box), std::move(id));
}

Element recorded_as(Element box, std::string name) {
  if (!recording_bounds() || name.empty()) return box;
  Element out = std::move(box).relative();
  out.kids().insert(out.kids().begin(), canvas([id = std::move(name)](const QRectF& bounds, const QRectF& clip) {
                                          auto& hook = recorder();
                                          if (!hook) return;
                                          if (auto shown = shown_part(bounds, clip)) hook(id, *shown);
                                        }).cover_parent());
  return out;
}

}  // namespace parvisel::ui
