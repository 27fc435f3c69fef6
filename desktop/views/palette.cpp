/*
 * Works out hue, saturation and lightness as fractions from 0 to 1, with the hue measured from
 * whichever channel is largest.
 */
#include "desktop/views/palette.hpp"

#include <algorithm>
#include <cmath>

namespace parvisel {

QColor hsla(std::uint32_t rgb, float alpha) {
  const double r = ((rgb >> 16) & 0xff) / 255.0, g = ((rgb >> 8) & 0xff) / 255.0, b = (rgb & 0xff) / 255.0;
  const double max = std::max({r, g, b}), min = std::min({r, g, b}), delta = max - min;
  const double l = (max + min) / 2;
  double s = 0;
  if (l > 0 && l < 1) s = l < 0.5 ? delta / (2 * l) : delta / (2 - 2 * l);
  double h = 0;
  if (delta > 0) {
    if (max == r) {
      h = std::fmod((g - b) / delta, 6.0) / 6.0;
      // fmod keeps the sign, so a red with more blue than green comes out negative: 0xff0080 gives
      // about -0.084, and one full turn more makes it 0.916.
      if (h < 0) h += 1;
    } else if (max == g) {
      h = ((b - r) / delta + 2) / 6.0;
    } else {
      h = ((r - g) / delta + 4) / 6.0;
    }
  }
  // Qt paints from RGB; its HSL conversion gives the same bytes back.
  return QColor::fromHslF(static_cast<float>(h), static_cast<float>(std::clamp(s, 0.0, 1.0)), static_cast<float>(l),
                          std::clamp(alpha, 0.0f, 1.0f))
      .toRgb();
}

}  // namespace parvisel
