#pragma once
// Where an element may show: the part two rectangles share, and what a box that clips leaves of the clip
// around it to what it holds. Pure functions, called on the main thread with the laid-out tree they read.
#include <QRectF>

#include "desktop/ui/element.hpp"

namespace parvisel::ui {

// The part a and b share; where they do not meet, a rectangle turned inside out, which holds no point at
// all and stays so in every further `common` (QRectF's own intersection gives an empty one at the origin
// instead, and reads a rectangle turned inside out as its mirror).
QRectF common(const QRectF& a, const QRectF& b);

// Whether e cuts what it holds to its padding box, and that box.
bool clips(const Style& st);
QRectF padding_box(const Element& e);

// What of `clip` (where e may show) is left to what e holds.
QRectF clip_inside(const Element& e, const QRectF& clip);

}  // namespace parvisel::ui
