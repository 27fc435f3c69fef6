#pragma once
// The status-bar item's picture: a ring with a dot in the palette's accent, and the count of waiting
// requests on a small disc when there are any (the desktop has no title beside the item to show it).
// Threading: pure; any thread that may use QPainter on images.
#include <QImage>

#include "desktop/views/palette.hpp"

namespace parvisel::shell {

inline constexpr int kTrayIconSize = 36;

// A 36 x 36 image: for the pixel (x, y), d is its distance from (17.5, 17.5); the ring's coverage is
// 1 - min(1, max(0, |d - 13.5| - 1.8)), the dot's 1 - min(1, max(0, d - 5)); alpha 255 times the larger.
QImage tray_icon(const Palette& palette, unsigned count = 0);

}  // namespace parvisel::shell
