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
  std::string id = box.id_text();
  return recorded_as(std::move(box), std::move(id));
}

Element recorded_as(Element box, std::string name) {
  if (!recording_bounds() || name.empty()) return box;
  Element out = std::move(box).relative();
  out.kids().insert(out.kids().begin(), canvas([id = std::move(name)](const QRectF& bounds) {
                                          if (auto& hook = recorder()) hook(id, bounds);
                                        }).cover_parent());
  return out;
}

}  // namespace parvisel::ui
