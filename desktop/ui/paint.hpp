#pragma once
// Paints a laid-out element tree with QPainter in tree order.
#include <QColor>
#include <QImage>
#include <QPainter>
#include <QSize>

#include <string_view>
#include <unordered_set>

#include "desktop/ui/element.hpp"

namespace parvisel::ui {

struct PaintInput {
  QColor text_color = Qt::black;  // the root's inherited text colour
  const std::unordered_set<const Element*>* hovered = nullptr;
  const std::unordered_set<const Element*>* dragged_over = nullptr;
  qreal device_pixel_ratio = 1.0;
};

void paint(QPainter& painter, const Element& root, const PaintInput& input);

// An SVG text rasterised with "currentColor" replaced by color, cached by (key, colour, size, ratio).
// A null image when the text is not a usable SVG.
QImage render_svg(std::string_view key, std::string_view svg_text, QColor color, QSize logical_size, qreal ratio);

// The blurred shadow image of a rounded box, cached; drawn at the box's origin minus margin().
struct ShadowImage {
  QImage image;
  float margin = 0;  // logical pixels between the image's edge and the shadow shape's box
};
ShadowImage shadow_image(QSizeF box, float radius, const BoxShadow& shadow, qreal ratio);

// An image for offscreen drawing whose fonts come out at the same size as on the screen.
QImage canvas_image(QSize logical, qreal ratio, QColor fill = Qt::transparent);
// The same with its size in device pixels.
QImage canvas_image_device(QSize device, qreal ratio, QColor fill = Qt::transparent);

}  // namespace parvisel::ui
