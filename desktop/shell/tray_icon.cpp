/*
 * Builds the status-bar picture in memory, with no state kept between calls. tray_icon gives each
 * pixel the same accent colour and lets coverage shape the ring and dot through alpha alone. With
 * a count above zero, draw_count then paints over the lower right corner.
 */
#include "desktop/shell/tray_icon.hpp"

#include <QFont>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace parvisel::shell {

namespace {

constexpr double kCentre = 17.5;
constexpr double kRingRadius = 13.5;
constexpr double kRingHalfWidth = 1.8;
constexpr double kDotRadius = 5;

// Pixel (33, 17) lies about 15.51 from the centre, 0.21 beyond the ring's solid band, so its alpha
// is 201.
int coverage(int x, int y) {
  const double d = std::hypot(x - kCentre, y - kCentre);
  const double ring = 1 - std::min(1.0, std::max(0.0, std::abs(d - kRingRadius) - kRingHalfWidth));
  const double dot = 1 - std::min(1.0, std::max(0.0, d - kDotRadius));
  return std::clamp(static_cast<int>(255 * std::max(ring, dot)), 0, 255);
}

void draw_count(QImage& image, const Palette& palette, unsigned count) {
  const QString text = count > 99 ? QStringLiteral("99+") : QString::number(count);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(text.size() > 2 ? 10 : 13);
  p.setFont(font);
  // At the minimum width of 20 the corner radius of 10 gives a circle; longer text widens it
  // leftwards, as the right edge stays on the image's edge.
  const int width = std::max(20, p.fontMetrics().horizontalAdvance(text) + 6);
  const QRectF disc(kTrayIconSize - width, kTrayIconSize - 20, width, 20);
  p.setPen(Qt::NoPen);
  p.setBrush(palette.color(slot::kDanger));
  p.drawRoundedRect(disc, 10, 10);
  p.setPen(palette.dark ? palette.color(slot::kBackdrop) : QColor(Qt::white));
  p.drawText(disc, Qt::AlignCenter, text);
}

}  // namespace

QImage tray_icon(const Palette& palette, unsigned count) {
  // A new QImage has uninitialised pixels, so the loop has to write each one before draw_count
  // paints on top.
  QImage image(kTrayIconSize, kTrayIconSize, QImage::Format_ARGB32);
  const QColor tint = palette.color(slot::kAccent);
  for (int y = 0; y < kTrayIconSize; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < kTrayIconSize; ++x) row[x] = qRgba(tint.red(), tint.green(), tint.blue(), coverage(x, y));
  }
  if (count > 0) draw_count(image, palette, count);
  return image;
}

}  // namespace parvisel::shell
