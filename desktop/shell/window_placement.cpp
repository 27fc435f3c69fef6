/*
 * Turns saved window bounds into a rectangle the owner can reach. place_window gathers the
 * displays' available areas and hands them to choose_window_bounds, which decides without asking
 * the system. There, usable filters the saved numbers first, title_bar_reachable then tests the
 * position, and centred supplies the fallback.
 */
#include "desktop/shell/window_placement.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace parvisel::shell {

namespace {

// Bounds beyond any display arrangement are treated as absent.
constexpr float kFarthest = 1'000'000.0f;

std::optional<QRect> usable(const std::optional<std::array<float, 4>>& saved) {
  if (!saved) return std::nullopt;
  // This must come before the size test and the rounding: comparisons with NaN are false, so NaN
  // would pass as large enough, and the limit keeps the rounded values within int.
  for (float v : *saved)
    if (!std::isfinite(v) || std::abs(v) > kFarthest) return std::nullopt;
  const auto [x, y, w, h] = *saved;
  // The size is tested before rounding, so a width of 719.6 is refused although it would round to
  // 720.
  if (w < kMinimumWindow.width() || h < kMinimumWindow.height()) return std::nullopt;
  return QRect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)), static_cast<int>(std::lround(w)),
               static_cast<int>(std::lround(h)));
}

// One display must hold the strip's full height and enough width; parts on two displays are not
// added up. On a display 1920 wide starting at 0, a 1040 wide window at x = 1800 shares 120 and
// passes, at 1801 it fails.
bool title_bar_reachable(const QRect& window, const std::vector<QRect>& displays) {
  const QRect title_bar(window.x(), window.y(), window.width(), kTitleBarHeight);
  const int grab = std::min(kTitleBarGrab, window.width());
  return std::any_of(displays.begin(), displays.end(), [&](const QRect& display) {
    const QRect shared = title_bar & display;
    return shared.height() >= kTitleBarHeight && shared.width() >= grab;
  });
}

// Centred on the display; a window larger than it keeps its top-left corner on it.
QRect centred(QSize size, const QRect& display) {
  // A 1040 by 680 window on a 1920 by 1080 display at (0, 0) lands at (440, 200).
  const int x = display.x() + std::max(0, (display.width() - size.width()) / 2);
  const int y = display.y() + std::max(0, (display.height() - size.height()) / 2);
  return {QPoint(x, y), size};
}

}  // namespace

QRect choose_window_bounds(const std::optional<std::array<float, 4>>& saved, const std::vector<QRect>& displays,
                           const QRect& primary) {
  const auto window = usable(saved);
  if (!window) return centred(kDefaultWindow, primary);
  if (title_bar_reachable(*window, displays)) return *window;
  return centred(window->size(), primary);
}

QRect place_window(const std::optional<std::array<float, 4>>& saved) {
  std::vector<QRect> displays;
  for (const QScreen* screen : QGuiApplication::screens()) displays.push_back(screen->availableGeometry());
  const QScreen* primary = QGuiApplication::primaryScreen();
  const QRect primary_area = primary ? primary->availableGeometry() : QRect(QPoint(0, 0), kDefaultWindow);
  return choose_window_bounds(saved, displays, primary_area);
}

}  // namespace parvisel::shell
