#include "desktop/ui/recorder.hpp"

#include <string>
#include <utility>

namespace parvisel::ui {

namespace {
BoundsRecorder& recorder() {
  static BoundsRecorder hook;
  return hook;
}
}  // namespace

void set_bounds_recorder(BoundsRecorder hook) { recorder() = std::move(hook); }

bool recording_bounds() { return static_cast<bool>(recorder()); }

Element recorded(Element box) {
  if (!recording_bounds() || box.id_text().empty()) return box;
  Element out = std::move(box).relative();
  out.kids().insert(out.kids().begin(), canvas([id = out.id_text()](const QRectF& bounds) {
                                          if (auto& hook = recorder()) hook(id, bounds);
                                        }).cover_parent());
  return out;
}

}  // namespace parvisel::ui
