#pragma once
// Where the main window opens: at the saved bounds when they are large enough and the window's title
// bar can be reached on some display; a large enough window that cannot be reached (its display was
// unplugged) is centred on the primary display at its saved size; else the default size, centred.
// Threading: place_window reads the displays and runs on the window's thread; choose_window_bounds is pure.
#include <QRect>

#include <array>
#include <optional>
#include <vector>

namespace parvisel::shell {

inline constexpr QSize kMinimumWindow{720, 460};
inline constexpr QSize kDefaultWindow{1040, 680};
// How much of the window's top edge must lie on one display for the owner to grab and move it.
inline constexpr int kTitleBarHeight = 32;
inline constexpr int kTitleBarGrab = 120;

// saved: the configuration's "window" value [x, y, width, height]; displays: their available areas;
// primary: the primary display's available area.
QRect choose_window_bounds(const std::optional<std::array<float, 4>>& saved, const std::vector<QRect>& displays,
                           const QRect& primary);

// The same with this computer's displays.
QRect place_window(const std::optional<std::array<float, 4>>& saved);

}  // namespace parvisel::shell
