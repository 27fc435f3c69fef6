#include "desktop/ui/paint.hpp"

#include <QPainterPath>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "desktop/ui/images.hpp"
#include "desktop/ui/text_layout.hpp"

namespace parvisel::ui {

namespace {

constexpr std::size_t SVG_CACHE_LIMIT = 1024;
constexpr std::size_t SHADOW_CACHE_LIMIT = 256;

float corner(const Style& st, const QRectF& r) {
  float radius = st.radius.resolve_or(static_cast<float>(r.width()), 0);
  return std::max(0.0f, std::min({radius, static_cast<float>(r.width()) / 2, static_cast<float>(r.height()) / 2}));
}

QPainterPath rounded(const QRectF& r, float radius) {
  QPainterPath path;
  if (radius > 0) {
    path.addRoundedRect(r, radius, radius);
  } else {
    path.addRect(r);
  }
  return path;
}

// Three box-blur passes each way approximate a Gaussian of the given deviation (device pixels).
void blur_alpha(QImage& mask, float sigma) {
  if (sigma <= 0.3f) return;
  int box = static_cast<int>(std::lround(std::sqrt(12.0f * sigma * sigma / 3.0f + 1.0f)));
  int r = std::max(1, (box - 1) / 2);
  const int w = mask.width(), h = mask.height();
  std::vector<int> line(static_cast<std::size_t>(std::max(w, h)));
  auto pass = [&](bool horizontal) {
    int lines = horizontal ? h : w, len = horizontal ? w : h;
    for (int l = 0; l < lines; ++l) {
      auto at = [&](int i) -> uchar& {
        return horizontal ? mask.scanLine(l)[i] : mask.scanLine(i)[l];
      };
      for (int i = 0; i < len; ++i) line[static_cast<std::size_t>(i)] = at(i);
      int sum = 0;
      for (int i = -r; i <= r; ++i) sum += (i >= 0 && i < len) ? line[static_cast<std::size_t>(i)] : 0;
      for (int i = 0; i < len; ++i) {
        at(i) = static_cast<uchar>(sum / (2 * r + 1));
        int out = i - r, in = i + r + 1;
        if (out >= 0) sum -= line[static_cast<std::size_t>(out)];
        if (in < len) sum += line[static_cast<std::size_t>(in)];
      }
    }
  };
  for (int k = 0; k < 3; ++k) {
    pass(true);
    pass(false);
  }
}

void paint_border(QPainter& p, const Style& st, const QRectF& r, float radius, const Overrides* over) {
  const auto& bw = st.border_width;
  if (bw.top <= 0 && bw.right <= 0 && bw.bottom <= 0 && bw.left <= 0) return;
  std::array<std::optional<QColor>, 4> colors{st.border_color.top, st.border_color.right, st.border_color.bottom,
                                              st.border_color.left};
  if (over && over->border_color) colors.fill(over->border_color);
  QRectF inner = r.adjusted(bw.left, bw.top, -bw.right, -bw.bottom);
  float inner_radius = std::max(0.0f, radius - std::max({bw.top, bw.right, bw.bottom, bw.left}));
  QPainterPath ring = rounded(r, radius);
  if (inner.width() > 0 && inner.height() > 0) ring.addPath(rounded(inner, inner_radius));
  ring.setFillRule(Qt::OddEvenFill);
  bool uniform = std::all_of(colors.begin(), colors.end(), [&](const auto& c) { return c == colors[0]; });
  if (uniform) {
    if (colors[0]) p.fillPath(ring, *colors[0]);
    return;
  }
  // Sides of different colours: each side owns the trapezoid between the outer and inner corners.
  const QPointF o[4] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
  const QPointF i[4] = {inner.topLeft(), inner.topRight(), inner.bottomRight(), inner.bottomLeft()};
  const float widths[4] = {bw.top, bw.right, bw.bottom, bw.left};
  for (int side = 0; side < 4; ++side) {
    if (!colors[side] || widths[side] <= 0) continue;
    QPainterPath clip;
    clip.moveTo(o[side]);
    clip.lineTo(o[(side + 1) % 4]);
    clip.lineTo(i[(side + 1) % 4]);
    clip.lineTo(i[side]);
    clip.closeSubpath();
    p.fillPath(ring.intersected(clip), *colors[side]);
  }
}

void paint_image(QPainter& p, const Element& e, const QRectF& box, float radius, qreal ratio) {
  const ImageSource& src = *e.image();
  if (box.width() <= 0 || box.height() <= 0) return;
  QSizeF own = src.from_file() ? image_store().intrinsic(src.path) : QSizeF(src.image.size());
  if (own.isEmpty()) {
    // Unreadable: a faint placeholder of the box's shape.
    p.fillPath(rounded(box, radius), QColor(128, 128, 128, 48));
    return;
  }
  QSizeF drawn = box.size();
  if (e.style().fit != ObjectFit::Fill) {
    qreal sx = box.width() / own.width(), sy = box.height() / own.height();
    qreal scale = e.style().fit == ObjectFit::Cover ? std::max(sx, sy) : std::min(sx, sy);
    drawn = own * scale;
  }
  QRectF target(box.center() - QPointF(drawn.width() / 2, drawn.height() / 2), drawn);
  QSize device(std::max(1, static_cast<int>(std::lround(drawn.width() * ratio))),
               std::max(1, static_cast<int>(std::lround(drawn.height() * ratio))));
  QImage pixels;
  if (src.from_file()) {
    const QImage* decoded = image_store().picture(src.path, device);
    if (!decoded) return;  // still decoding
    pixels = *decoded;
  } else {
    pixels = src.image.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  QBrush brush(pixels);
  QTransform t;
  t.translate(target.x(), target.y());
  t.scale(target.width() / pixels.width(), target.height() / pixels.height());
  brush.setTransform(t);
  p.setPen(Qt::NoPen);
  p.setBrush(brush);
  // The brush repeats the picture, so only the part the picture covers is filled.
  QRectF shown = box.intersected(target);
  if (radius > 0) {
    QPainterPath area = rounded(box, radius);
    if (shown != box) {
      QPainterPath covered;
      covered.addRect(shown);
      area = area.intersected(covered);
    }
    p.drawPath(area);
  } else {
    p.drawRect(shown);
  }
  p.setBrush(Qt::NoBrush);
}

struct Painter {
  QPainter& p;
  const PaintInput& in;

  bool is(const std::unordered_set<const Element*>* set, const Element& e) const {
    return set && set->contains(&e);
  }

  void run(const Element& e, QColor text_color, float opacity, const QRectF& clip) {
    const Style& st = e.style();
    if (st.hidden) return;
    if (!e.laid.extent.intersects(clip) && !e.laid.extent.isEmpty()) return;
    opacity *= std::clamp(st.opacity, 0.0f, 1.0f);
    if (opacity <= 0.001f) return;
    const Overrides* over = nullptr;
    Overrides merged;
    if (st.hover && is(in.hovered, e)) {
      merged = *st.hover;
      over = &merged;
    }
    if (st.drag_over && is(in.dragged_over, e)) {
      const Overrides& d = *st.drag_over;
      if (d.background) merged.background = d.background;
      if (d.border_color) merged.border_color = d.border_color;
      if (d.text_color) merged.text_color = d.text_color;
      over = &merged;
    }
    if (over && over->text_color) {
      text_color = *over->text_color;
    } else if (st.text.color) {
      text_color = *st.text.color;
    }

    const QRectF& r = e.laid.rect;
    const float radius = corner(st, r);
    p.setOpacity(opacity);
    for (const auto& s : st.shadows) {
      ShadowImage img = shadow_image(r.size(), radius, s, in.device_pixel_ratio);
      if (!img.image.isNull()) p.drawImage(r.topLeft() + s.offset - QPointF(img.margin, img.margin), img.image);
    }
    std::optional<QColor> background = over && over->background ? over->background : st.background;
    if (background && background->alpha() > 0 && r.width() > 0 && r.height() > 0) {
      if (radius > 0) {
        p.fillPath(rounded(r, radius), *background);
      } else {
        p.fillRect(r, *background);
      }
    }
    paint_border(p, st, r, radius, over);

    const auto& bw = st.border_width;
    const float pw = static_cast<float>(r.width());
    QRectF content = r.adjusted(bw.left + st.padding.left.resolve_or(pw, 0), bw.top + st.padding.top.resolve_or(pw, 0),
                                -(bw.right + st.padding.right.resolve_or(pw, 0)),
                                -(bw.bottom + st.padding.bottom.resolve_or(pw, 0)));
    switch (e.kind()) {
      case Element::Kind::Text:
        if (e.laid.text) {
          p.setPen(text_color);
          e.laid.text->layout.draw(&p, content.topLeft());
        }
        break;
      case Element::Kind::Image:
        paint_image(p, e, r, radius, in.device_pixel_ratio);
        break;
      case Element::Kind::Svg: {
        QSize size(static_cast<int>(std::lround(r.width())), static_cast<int>(std::lround(r.height())));
        QColor solid = text_color;
        solid.setAlpha(255);
        QImage icon = render_svg(e.svg_key(), e.svg_text(), solid, size, in.device_pixel_ratio);
        if (!icon.isNull()) {
          p.setOpacity(opacity * text_color.alphaF());
          p.drawImage(QRectF(r.topLeft(), QSizeF(size)), icon);
          p.setOpacity(opacity);
        }
        break;
      }
      case Element::Kind::Canvas:
        if (e.painter()) {
          p.save();
          e.painter()(p, r);
          p.restore();
          p.setOpacity(opacity);
        }
        break;
      case Element::Kind::Box:
        break;
    }

    if (e.kids().empty()) return;
    const bool clips = st.overflow_x != Overflow::Visible || st.overflow_y != Overflow::Visible;
    if (!clips) {
      for (const auto& c : e.kids()) run(c, text_color, opacity, clip);
      return;
    }
    QRectF padding_box = r.adjusted(bw.left, bw.top, -bw.right, -bw.bottom);
    QRectF inner_clip = clip.intersected(padding_box);
    if (inner_clip.isEmpty()) return;
    p.save();
    float inner_radius = std::max(0.0f, radius - std::max({bw.top, bw.right, bw.bottom, bw.left}));
    if (inner_radius > 0) {
      p.setClipPath(rounded(padding_box, inner_radius), Qt::IntersectClip);
    } else {
      p.setClipRect(padding_box, Qt::IntersectClip);
    }
    for (const auto& c : e.kids()) run(c, text_color, opacity, inner_clip);
    p.restore();
  }
};

}  // namespace

void paint(QPainter& painter, const Element& root, const PaintInput& input) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  Painter run{painter, input};
  QRectF clip = painter.hasClipping() ? painter.clipBoundingRect() : QRectF(-1e7, -1e7, 2e7, 2e7);
  run.run(root, input.text_color, 1.0f, clip);
  painter.restore();
}

QImage render_svg(std::string_view key, std::string_view svg_text, QColor color, QSize logical, qreal ratio) {
  if (logical.isEmpty() || svg_text.empty()) return {};
  using Key = std::tuple<std::string, QRgb, int, int, int>;
  static std::map<Key, QImage> cache;
  Key k{std::string(key.empty() ? svg_text.substr(0, 64) : key), color.rgba(), logical.width(), logical.height(),
        static_cast<int>(std::lround(ratio * 100))};
  if (auto it = cache.find(k); it != cache.end()) return it->second;
  QByteArray text(svg_text.data(), static_cast<qsizetype>(svg_text.size()));
  text.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
  QSvgRenderer renderer(text);
  QImage image;
  if (renderer.isValid()) {
    QSize device(std::max(1, static_cast<int>(std::lround(logical.width() * ratio))),
                 std::max(1, static_cast<int>(std::lround(logical.height() * ratio))));
    image = QImage(device, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, true);
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(device)));
    p.end();
    image.setDevicePixelRatio(ratio);
  }
  if (cache.size() >= SVG_CACHE_LIMIT) cache.clear();
  cache.emplace(std::move(k), image);
  return image;
}

ShadowImage shadow_image(QSizeF box, float radius, const BoxShadow& shadow, qreal ratio) {
  using Key = std::tuple<int, int, int, int, int, QRgb, int>;
  static std::map<Key, ShadowImage> cache;
  const QSizeF shape(box.width() + 2 * shadow.spread, box.height() + 2 * shadow.spread);
  if (shape.width() <= 0 || shape.height() <= 0 || shadow.color.alpha() == 0) return {};
  auto q = [](double v) { return static_cast<int>(std::lround(v * 4)); };
  Key k{q(box.width()), q(box.height()), q(radius), q(shadow.blur), q(shadow.spread), shadow.color.rgba(),
        static_cast<int>(std::lround(ratio * 100))};
  if (auto it = cache.find(k); it != cache.end()) return it->second;
  const float margin = std::ceil(shadow.blur) + std::max(0.0f, shadow.spread);
  QSize device(static_cast<int>(std::ceil((box.width() + 2 * margin) * ratio)),
               static_cast<int>(std::ceil((box.height() + 2 * margin) * ratio)));
  QImage mask(device, QImage::Format_Alpha8);
  mask.fill(0);
  {
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.scale(ratio, ratio);
    QRectF r(margin - shadow.spread, margin - shadow.spread, shape.width(), shape.height());
    float rr = radius > 0 ? std::max(0.0f, radius + shadow.spread) : 0.0f;
    p.fillPath(rounded(r, std::min({rr, static_cast<float>(r.width()) / 2, static_cast<float>(r.height()) / 2})),
               Qt::black);
  }
  blur_alpha(mask, shadow.blur / 2.0f * static_cast<float>(ratio));
  QImage image(device, QImage::Format_ARGB32_Premultiplied);
  QColor solid = shadow.color;
  solid.setAlpha(255);
  image.fill(solid);
  image.setAlphaChannel(mask);
  if (shadow.color.alpha() < 255) {
    QImage faded(device, QImage::Format_ARGB32_Premultiplied);
    faded.fill(Qt::transparent);
    QPainter p(&faded);
    p.setOpacity(shadow.color.alphaF());
    p.drawImage(0, 0, image);
    p.end();
    image = faded;
  }
  image.setDevicePixelRatio(ratio);
  ShadowImage out{image, margin};
  if (cache.size() >= SHADOW_CACHE_LIMIT) cache.clear();
  cache.emplace(k, out);
  return out;
}

QImage canvas_image(QSize logical, qreal ratio, QColor fill) {
  QSize device(std::max(1, static_cast<int>(std::lround(logical.width() * ratio))),
               std::max(1, static_cast<int>(std::lround(logical.height() * ratio))));
  QImage image(device, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  const int dpm = static_cast<int>(std::lround(font_dpi() / 0.0254));
  image.setDotsPerMeterX(dpm);
  image.setDotsPerMeterY(dpm);
  image.fill(fill);
  return image;
}

}  // namespace parvisel::ui
