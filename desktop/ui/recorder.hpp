#pragma once
// The hook through which named elements report where they were drawn each frame (the shell's robot map
// registers it). Main thread only; set before the first frame that should be recorded.
#include <QRectF>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/ui/element.hpp"

namespace parvisel::ui {

// Receives an element's id text and the part of its bounds that shows, in window coordinates, once per
// frame in which any of it shows.
using BoundsRecorder = std::function<void(std::string_view id, const QRectF& bounds)>;

void set_bounds_recorder(BoundsRecorder recorder);
bool recording_bounds();

// What shows of bounds inside clip (the window cut by the scrollers and clipping boxes around it); none
// when it is cut off whole. A sliver thinner than half a pixel counts as cut off, since sums of floats
// miss an edge by a hair; a box that is itself no thicker shows while it lies inside.
std::optional<QRectF> shown_part(const QRectF& bounds, const QRectF& clip);

// The box unchanged while nothing records; otherwise made relative, with a first child that covers it,
// takes no room, draws nothing and reports what shows of the box under its id text after every layout.
Element recorded(Element box);
// The same under a name of its own, for a box whose id belongs to an element inside it.
Element recorded_as(Element box, std::string name);

}  // namespace parvisel::ui
