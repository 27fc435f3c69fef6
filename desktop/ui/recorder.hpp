#pragma once
// The hook through which named elements report where they were drawn each frame (the shell's robot map
// registers it). Main thread only; set before the first frame that should be recorded.
#include <QRectF>

#include <functional>
#include <string>
#include <string_view>

#include "desktop/ui/element.hpp"

namespace parvisel::ui {

// Receives an element's id text and its bounds in window coordinates, once per frame.
using BoundsRecorder = std::function<void(std::string_view id, const QRectF& bounds)>;

void set_bounds_recorder(BoundsRecorder recorder);
bool recording_bounds();

// The box unchanged while nothing records; otherwise made relative, with a first child that covers it,
// takes no room, draws nothing and reports the box's bounds under its id text after every layout.
Element recorded(Element box);
// The same under a name of its own, for a box whose id belongs to an element inside it.
Element recorded_as(Element box, std::string name);

}  // namespace parvisel::ui
