/*
 * Draws an element tree that layout has already placed, from shadows and background up to content,
 * kids, ring and scroll thumb. The entry call works out what the device can show, then one
 * recursive walk carries text colour, opacity and clip downwards as arguments. A translucent
 * element with several parts goes through an offscreen layer and a second walker, so it is blended
 * once. Icons and shadows are rasterised on first use and kept in function-local maps without a
 * lock, so two threads must not paint at once. Boxes and borders are snapped to device pixels
 * here, while the layout's own numbers stay untouched.
 */
#include "desktop/ui/paint.hpp"

#include <QPainterPath>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <map>
#include <tuple>

#include "desktop/ui/images.hpp"
#include "desktop/ui/text_layout.hpp"
#include "desktop/ui/widget_style.hpp"

namespace parvisel::ui {

namespace {

// Both limits count entries, not bytes. A full cache is emptied whole before the next insert.
constexpr std::size_t kSvgCacheLimit = 1024;
constexpr std::size_t kShadowCacheLimit = 256;
constexpr qreal kScrollThumbWidth = kScrollThumbWidthPx;
constexpr qreal kScrollThumbInset = kScrollThumbInsetPx;
// Shortest thumb in logical pixels, so very long content still leaves something visible. A track
// shorter than this wins over it.
constexpr qreal kScrollThumbMin = 24;

// The radius resolves against the width and is capped at half the shorter side: 50 on a 100 x 20
// box gives 10.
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
  // The smallest window below is 3 pixels wide, and three passes of it already blur by about 1.4,
  // so tiny deviations stay sharp instead.
  if (sigma <= 0.3f) return;
  // Three boxes of width b have a variance of 3(b² - 1)/12; this solves that for b. A sigma of 4
  // gives 8.06, so box is 8, r is 3 and the window really used is 2r + 1 = 7 pixels.
  int box = static_cast<int>(std::lround(std::sqrt(12.0f * sigma * sigma / 3.0f + 1.0f)));
  int r = std::max(1, (box - 1) / 2);
  const int w = mask.width(), h = mask.height();
  std::vector<int> line(static_cast<std::size_t>(std::max(w, h)));
  auto pass = [&](bool horizontal) {
    int lines = horizontal ? h : w, len = horizontal ? w : h;
    for (int l = 0; l < lines; ++l) {
      auto at = [&](int i) -> uchar& { return horizontal ? mask.scanLine(l)[i] : mask.scanLine(i)[l]; };
      // Results go back into the mask in place, so the row or column is copied first; otherwise
      // the window would take in pixels already blurred.
      for (int i = 0; i < len; ++i) line[static_cast<std::size_t>(i)] = at(i);
      int sum = 0;
      // Pixels outside the mask count as 0 while the divisor stays 2r + 1, so the alpha fades
      // towards the edge.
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

// Edges on the device pixel grid: a 1 px line fills whole device rows instead of smearing over two.
qreal snap(qreal v, qreal ratio) { return std::round(v * ratio) / ratio; }

// Rounds the edges, not the size, so neighbours that share an edge still meet. At ratio 1, a span
// from 0.4 to 10.6 becomes 0 to 11, though it was only 10.2 wide.
QRectF snap(const QRectF& r, qreal ratio) {
  return QRectF(QPointF(snap(r.left(), ratio), snap(r.top(), ratio)),
                QPointF(snap(r.right(), ratio), snap(r.bottom(), ratio)));
}

QPointF snap(QPointF p, qreal ratio) { return {snap(p.x(), ratio), snap(p.y(), ratio)}; }

// A border is at least one device pixel wide and a whole number of them.
float snap_width(float w, qreal ratio) {
  // Zero means no border and must not be raised to a pixel. A width of 1 at ratio 1.5 rounds to 2
  // device pixels, which is 1.33 logical.
  if (w <= 0) return 0;
  return static_cast<float>(std::max<qreal>(1.0, std::round(w * ratio)) / ratio);
}

Edges<float> snap_widths(const Edges<float>& bw, qreal ratio) {
  return {snap_width(bw.top, ratio), snap_width(bw.right, ratio), snap_width(bw.bottom, ratio),
          snap_width(bw.left, ratio)};
}

// The smallest rectangle on the device grid that holds r.
QRectF snap_out(const QRectF& r, qreal ratio) {
  // Rounding outwards keeps partly covered edge pixels inside a layer and makes its size a whole
  // number of device pixels.
  return QRectF(QPointF(std::floor(r.left() * ratio) / ratio, std::floor(r.top() * ratio) / ratio),
                QPointF(std::ceil(r.right() * ratio) / ratio, std::ceil(r.bottom() * ratio) / ratio));
}

// Fills the area between an outer and an inner outline instead of stroking a line, which lets the
// four sides differ in width.
void paint_border(QPainter& p, const Style& st, const Edges<float>& bw, const QRectF& r, float radius,
                  const Overrides* over) {
  if (bw.top <= 0 && bw.right <= 0 && bw.bottom <= 0 && bw.left <= 0) return;
  std::array<std::optional<QColor>, 4> colors{st.border_color.top, st.border_color.right, st.border_color.bottom,
                                              st.border_color.left};
  // An override colour replaces all four sides, including those the style leaves unset.
  if (over && over->border_color) colors.fill(over->border_color);
  QRectF inner = r.adjusted(bw.left, bw.top, -bw.right, -bw.bottom);
  // Reduced by the widest side, so a radius of 8 with a border of 2 gives an inner curve of 6. One
  // radius serves all four inner corners.
  float inner_radius = std::max(0.0f, radius - std::max({bw.top, bw.right, bw.bottom, bw.left}));
  QPainterPath ring = rounded(r, radius);
  // Borders that use up the whole box leave no hole, and the ring then fills the box.
  if (inner.width() > 0 && inner.height() > 0) ring.addPath(rounded(inner, inner_radius));
  ring.setFillRule(Qt::OddEvenFill);
  // Four unset colours also count as uniform, and then nothing is drawn. Sides of zero width take
  // part in the comparison too.
  bool uniform = std::all_of(colors.begin(), colors.end(), [&](const auto& c) { return c == colors[0]; });
  if (uniform) {
    if (colors[0]) p.fillPath(ring, *colors[0]);
    return;
  }
  // Sides of different colours: each side owns the trapezoid between the outer and inner corners.
  const QPointF o[4] = {r.topLeft(), r.topRight(), r.bottomRight(), r.bottomLeft()};
  // Corners, widths and colours share one order, clockwise from the top, so side n runs from
  // corner n to corner n + 1.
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
    // For a 100 x 100 picture in a 200 x 100 box, Cover scales by 2 and crops the 200 x 200
    // result, while the other fits scale by 1 and leave the sides free. Fill skips this and takes
    // the box's proportions.
    qreal scale = e.style().fit == ObjectFit::Cover ? std::max(sx, sy) : std::min(sx, sy);
    drawn = own * scale;
  }
  // On whole device pixels, a picture drawn at its own size is copied rather than resampled.
  QRectF target(snap(box.center() - QPointF(drawn.width() / 2, drawn.height() / 2), ratio), drawn);
  // The size in real pixels, at least 1 x 1, is what the store is asked for and what in-memory
  // pictures are compared with or scaled to.
  QSize device(std::max(1, static_cast<int>(std::lround(drawn.width() * ratio))),
               std::max(1, static_cast<int>(std::lround(drawn.height() * ratio))));
  QImage pixels;
  if (src.from_file()) {
    const QImage* decoded = image_store().picture(src.path, device);
    if (!decoded) return;  // still decoding
    pixels = *decoded;
  } else if (radius <= 0) {
    // A picture that changes every frame (a live page) is drawn straight from memory: scaling a copy
    // of it first would cost more than drawing it.
    p.save();
    p.setClipRect(box, Qt::IntersectClip);
    const QSize own_pixels = src.image.size();
    // One pixel of slack absorbs rounding: a box 100.4 wide at ratio 1.5 asks for 151 pixels, and
    // a 150 pixel picture is still copied unscaled. A painter that scales or rotates would
    // resample anyway, so only plain translation qualifies.
    if (std::abs(own_pixels.width() - device.width()) <= 1 && std::abs(own_pixels.height() - device.height()) <= 1 &&
        p.worldTransform().type() <= QTransform::TxTranslate) {
      // Made at the size it is drawn: copied pixel for pixel onto whole device pixels, not filtered.
      const QSizeF logical = QSizeF(own_pixels) / ratio;
      p.setRenderHint(QPainter::SmoothPixmapTransform, false);
      p.drawImage(QRectF(snap(box.center() - QPointF(logical.width() / 2, logical.height() / 2), ratio), logical),
                  src.image, QRectF(src.image.rect()));
    } else {
      p.setRenderHint(QPainter::SmoothPixmapTransform, true);
      p.drawImage(target, src.image);
    }
    p.restore();
    return;
  } else {
    // The aspect ratio can be ignored because the target size already includes the fit.
    pixels = src.image.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  }
  QBrush brush(pixels);
  QTransform t;
  // A texture brush starts at the painter's origin, so it is moved to the target and scaled from
  // picture pixels to logical units: 200 pixels across a target of 100 scale by 0.5. Using the
  // real pixel size keeps this right if the store returns another size than asked.
  t.translate(target.x(), target.y());
  t.scale(target.width() / pixels.width(), target.height() / pixels.height());
  brush.setTransform(t);
  p.setPen(Qt::NoPen);
  p.setBrush(brush);
  // The brush repeats the picture, so only the part the picture covers is filled.
  QRectF shown = box.intersected(target);
  if (radius > 0) {
    QPainterPath area = rounded(box, radius);
    // The rounding belongs to the box, not the picture: a picture narrower than the box loses only
    // what the box's own corners cut away.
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

// Walks the tree for one QPainter. Whatever differs per element travels as arguments, so a layer
// needs just a second instance on its own painter.
struct Painter {
  QPainter& p;
  const PaintInput& in;

  // A null set means no element is in that state. Elements are matched by address, so the sets
  // must point into the very tree being painted.
  bool is(const std::unordered_set<const Element*>* set, const Element& e) const { return set && set->contains(&e); }

  // Paints an element translucent as one picture: its children are drawn into a layer at full strength
  // first, so a fading card never shows its own background through its label.
  void layered(const Element& e, QColor text_color, float opacity, const QRectF& clip) {
    const qreal ratio = in.device_pixel_ratio;
    const QRectF area = snap_out(e.laid.extent.intersected(clip), ratio);
    if (area.isEmpty()) return;
    QImage layer = canvas_image_device(QSize(static_cast<int>(std::lround(area.width() * ratio)),
                                             static_cast<int>(std::lround(area.height() * ratio))),
                                       ratio);
    {
      // This painter has to end before the layer is drawn, hence the inner scope.
      QPainter lp(&layer);
      lp.setRenderHints(p.renderHints());
      // The layer's first pixel stands for the area's top left, so the elements can keep their
      // window coordinates.
      lp.translate(-area.topLeft());
      Painter inner{lp, in};
      // Passing false stops the element from layering itself again without end. Its kids get the
      // default and may open layers of their own. Opacity restarts at 1 because the finished layer
      // is blended with the full product.
      inner.run(e, text_color, 1.0f, area, false);
    }
    p.save();
    p.setOpacity(opacity);
    p.drawImage(area.topLeft(), layer);
    p.restore();
  }

  void run(const Element& e, QColor text_color, float opacity, const QRectF& clip, bool may_layer = true) {
    const Style& st = e.style();
    if (st.hidden) return;
    // Skips the whole subtree when nothing of it can show. An empty extent is no reason to skip.
    if (!e.laid.extent.intersects(clip) && !e.laid.extent.isEmpty()) return;
    const float own = may_layer ? std::clamp(st.opacity, 0.0f, 1.0f) : 1.0f;
    if (opacity * own <= 0.001f) return;
    const auto& raw_bw = st.border_width;
    // These parts can overlap the background, and fading each alone would let one show through
    // another. Without them the opacity is simply multiplied into the drawing.
    const bool parts = !e.kids().empty() || !st.shadows.empty() || raw_bw.top > 0 || raw_bw.right > 0 ||
                       raw_bw.bottom > 0 || raw_bw.left > 0;
    if (own < 0.999f && parts) {
      layered(e, text_color, opacity * own, clip);
      return;
    }
    opacity *= own;
    const Overrides* over = nullptr;
    Overrides merged;
    if (st.hover && is(in.hovered, e)) {
      merged = *st.hover;
      over = &merged;
    }
    // Drag colours go on top of hover field by field, so whatever the drag style leaves unset
    // keeps its hover value. Both are merged in a local copy, and the style itself is unchanged.
    if (st.drag_over && is(in.dragged_over, e)) {
      const Overrides& d = *st.drag_over;
      if (d.background) merged.background = d.background;
      if (d.border_color) merged.border_color = d.border_color;
      if (d.text_color) merged.text_color = d.text_color;
      if (d.ring) merged.ring = d.ring;
      over = &merged;
    }
    // An override beats the element's own colour, which beats the inherited one. The result is
    // also what the kids inherit.
    if (over && over->text_color) {
      text_color = *over->text_color;
    } else if (st.text.color) {
      text_color = *st.text.color;
    }

    const qreal ratio = in.device_pixel_ratio;
    const QRectF r = snap(e.laid.rect, ratio);
    const Edges<float> bw = snap_widths(st.border_width, ratio);
    const float radius = corner(st, r);
    // setOpacity replaces the painter's value rather than multiplying it, so it must get the
    // product of all ancestors, and must be set again after anything that changes it.
    p.setOpacity(opacity);
    for (const auto& s : st.shadows) {
      ShadowImage img = shadow_image(r.size(), radius, s, ratio);
      if (!img.image.isNull()) {
        // The image is larger than the box by its margin on every side, so it starts that much
        // further up and left.
        p.drawImage(snap(r.topLeft() + s.offset - QPointF(img.margin, img.margin), ratio), img.image);
      }
    }
    std::optional<QColor> background = over && over->background ? over->background : st.background;
    if (background && background->alpha() > 0 && r.width() > 0 && r.height() > 0) {
      if (radius > 0) {
        p.fillPath(rounded(r, radius), *background);
      } else {
        p.fillRect(r, *background);
      }
    }
    paint_border(p, st, bw, r, radius, over);

    const float pw = static_cast<float>(e.laid.rect.width());
    // Padding on all four sides resolves against the width, as in CSS, and against the unsnapped
    // one. Only text is placed by this rectangle; the other kinds draw in the border box.
    QRectF content = r.adjusted(bw.left + st.padding.left.resolve_or(pw, 0), bw.top + st.padding.top.resolve_or(pw, 0),
                                -(bw.right + st.padding.right.resolve_or(pw, 0)),
                                -(bw.bottom + st.padding.bottom.resolve_or(pw, 0)));
    switch (e.kind()) {
      case Element::Kind::Text:
        if (e.laid.text) {
          p.setPen(text_color);
          e.laid.text->layout.draw(&p, snap(content.topLeft(), ratio));
        }
        break;
      case Element::Kind::Image: paint_image(p, e, r, radius, ratio); break;
      case Element::Kind::Svg: {
        QSize size(static_cast<int>(std::lround(r.width())), static_cast<int>(std::lround(r.height())));
        // The icon is rendered opaque and the colour's alpha is applied as painter opacity, so one
        // cached image serves every alpha of a colour.
        QColor solid = text_color;
        solid.setAlpha(255);
        QImage icon = render_svg(e.svg_key(), e.svg_text(), solid, size, ratio);
        if (!icon.isNull()) {
          p.setOpacity(opacity * text_color.alphaF());
          p.drawImage(QRectF(r.topLeft(), QSizeF(size)), icon);
          p.setOpacity(opacity);
        }
        break;
      }
      case Element::Kind::Canvas:
        if (e.painter()) {
          // The callback may change pen, clip or transform; saving around it keeps that from the
          // elements painted next.
          p.save();
          e.painter()(p, r);
          p.restore();
          p.setOpacity(opacity);
        }
        break;
      case Element::Kind::Box: break;
    }

    if (e.kids().empty()) {
      ring(over, r, opacity);
      return;
    }
    // Hiding or scrolling on one axis clips both.
    const bool clips = st.overflow_x != Overflow::Visible || st.overflow_y != Overflow::Visible;
    if (!clips) {
      for (const auto& c : e.kids()) run(c, text_color, opacity, clip);
      ring(over, r, opacity);
      return;
    }
    QRectF padding_box = r.adjusted(bw.left, bw.top, -bw.right, -bw.bottom);
    // This rectangle only decides which kids are skipped and how large layers get. The cutting
    // itself is done by the painter's clip, which also follows rounded corners.
    QRectF inner_clip = clip.intersected(padding_box);
    if (inner_clip.isEmpty()) return;
    p.save();
    // Same formula as in paint_border, so clipped content follows the inner edge of the border.
    float inner_radius = std::max(0.0f, radius - std::max({bw.top, bw.right, bw.bottom, bw.left}));
    if (inner_radius > 0) {
      p.setClipPath(rounded(padding_box, inner_radius), Qt::IntersectClip);
    } else {
      p.setClipRect(padding_box, Qt::IntersectClip);
    }
    for (const auto& c : e.kids()) run(c, text_color, opacity, inner_clip);
    // The clip must be gone before the ring, which lies on the border box and would lose its outer
    // part.
    p.restore();
    ring(over, r, opacity);
    if (st.overflow_y == Overflow::Scroll && e.laid.scroll_max > 0) scroll_thumb(e, padding_box, opacity);
  }

  void ring(const Overrides* over, const QRectF& r, float opacity) {
    if (!over || !over->ring || over->ring->width <= 0) return;
    const float w = over->ring->width;
    p.save();
    p.setOpacity(opacity);
    p.setPen(QPen(over->ring->color, w, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    // A pen straddles its path, so the path moves in by half the width: a ring of 2 runs 1 inside
    // the edge and never leaves the box.
    p.drawRect(r.adjusted(w / 2, w / 2, -w / 2, -w / 2));
    p.restore();
  }

  // The scroller's position: a thin rounded thumb along its right edge while its content overflows.
  void scroll_thumb(const Element& e, const QRectF& box, float opacity) {
    const qreal ratio = in.device_pixel_ratio;
    const qreal track = box.height() - 2 * kScrollThumbInset;
    if (track <= 0 || box.width() < kScrollThumbWidth + 2 * kScrollThumbInset) return;
    const qreal content = box.height() + e.laid.scroll_max;
    // The thumb takes the share of the track that the box takes of the content. With a track of
    // 190, a box of 200 and a scroll_max of 600, it is 190 * 200 / 800 = 47.5 long; at offset 300
    // it starts at (190 - 47.5) / 2 = 71.25.
    const qreal length = std::min(track, std::max<qreal>(kScrollThumbMin, track * box.height() / content));
    const qreal at = (track - length) * std::clamp<qreal>(e.laid.scroll_offset / e.laid.scroll_max, 0, 1);
    QRectF thumb(box.right() - kScrollThumbInset - kScrollThumbWidth, box.top() + kScrollThumbInset + at,
                 kScrollThumbWidth, length);
    thumb = snap(thumb, ratio);
    p.setOpacity(opacity);
    p.fillPath(rounded(thumb, kScrollThumbWidth / 2), widget_colors().scroll_thumb);
  }
};

}  // namespace

void paint(QPainter& painter, const Element& root, const PaintInput& input) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setRenderHint(QPainter::TextAntialiasing, true);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
  Painter run{painter, input};
  // What the device shows, in the painter's coordinates: layers never grow past it.
  QPaintDevice* device = painter.device();
  QSizeF shown(device->width(), device->height());
  // Images and pixmaps report their size in device pixels, other devices in logical ones, so only
  // these two are divided by the ratio.
  if (device->devType() == QInternal::Image || device->devType() == QInternal::Pixmap) {
    shown /= device->devicePixelRatioF();
  }
  // Undoing the transform brings the device's area into the coordinates the elements use. Under a
  // rotation this is the bounding rectangle, which may be too large but never too small.
  QRectF clip = painter.worldTransform().inverted().mapRect(QRectF(QPointF(0, 0), shown));
  if (painter.hasClipping()) clip &= painter.clipBoundingRect();
  run.run(root, input.text_color, 1.0f, clip);
  painter.restore();
}

QImage render_svg(std::string_view key, std::string_view svg_text, QColor color, QSize logical, qreal ratio) {
  if (logical.isEmpty() || svg_text.empty()) return {};
  using Key = std::tuple<std::string, QRgb, int, int, int>;
  static std::map<Key, QImage> cache;
  // The key has to identify the drawing, because a hit returns without comparing the text. If it
  // is empty, the first 64 characters take its place.
  Key k{std::string(key.empty() ? svg_text.substr(0, 64) : key), color.rgba(), logical.width(), logical.height(),
        static_cast<int>(std::lround(ratio * 100))};
  if (auto it = cache.find(k); it != cache.end()) return it->second;
  QByteArray text(svg_text.data(), static_cast<qsizetype>(svg_text.size()));
  // The colour is written into the SVG source itself, as #rrggbb without alpha; that is why it is
  // part of the cache key.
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
    // The ratio is set only after drawing, so the target here is in device pixels.
    renderer.render(&p, QRectF(QPointF(0, 0), QSizeF(device)));
    p.end();
    image.setDevicePixelRatio(ratio);
  }
  if (cache.size() >= kSvgCacheLimit) cache.clear();
  // A null image from an unreadable SVG is cached too, so it isn't parsed again on each repaint.
  cache.emplace(std::move(k), image);
  return image;
}

ShadowImage shadow_image(QSizeF box, float radius, const BoxShadow& shadow, qreal ratio) {
  using Key = std::tuple<int, int, int, int, int, QRgb, int>;
  static std::map<Key, ShadowImage> cache;
  const QSizeF shape(box.width() + 2 * shadow.spread, box.height() + 2 * shadow.spread);
  // A negative spread can shrink the shape to nothing, and then there is no shadow.
  if (shape.width() <= 0 || shape.height() <= 0 || shadow.color.alpha() == 0) return {};
  // Lengths are keyed in quarter pixels, so widths of 100 and 100.1 share an image. The offset is
  // not in the key because the caller applies it when drawing.
  auto q = [](double v) { return static_cast<int>(std::lround(v * 4)); };
  Key k{q(box.width()),
        q(box.height()),
        q(radius),
        q(shadow.blur),
        q(shadow.spread),
        shadow.color.rgba(),
        static_cast<int>(std::lround(ratio * 100))};
  if (auto it = cache.find(k); it != cache.end()) return it->second;
  // Room for the blur plus any outward spread. A blur of 8 with a spread of 2 gives 10, and the
  // shape starts at 10 - 2 = 8.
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
    // Spread enlarges rounded corners, but square ones stay square.
    float rr = radius > 0 ? std::max(0.0f, radius + shadow.spread) : 0.0f;
    p.fillPath(rounded(r, std::min({rr, static_cast<float>(r.width()) / 2, static_cast<float>(r.height()) / 2})),
               Qt::black);
  }
  // The deviation is half the blur radius, in device pixels: a blur of 8 at ratio 2 gives a sigma
  // of 8.
  blur_alpha(mask, shadow.blur / 2.0f * static_cast<float>(ratio));
  QImage image(device, QImage::Format_ARGB32_Premultiplied);
  QColor solid = shadow.color;
  solid.setAlpha(255);
  image.fill(solid);
  image.setAlphaChannel(mask);
  // The mask has taken the alpha channel, so the colour's own alpha is multiplied in by a second
  // draw: a mask value of 200 at half opacity ends up near 100.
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
  if (cache.size() >= kShadowCacheLimit) cache.clear();
  cache.emplace(k, out);
  return out;
}

QImage canvas_image(QSize logical, qreal ratio, QColor fill) {
  return canvas_image_device(QSize(static_cast<int>(std::lround(logical.width() * ratio)),
                                   static_cast<int>(std::lround(logical.height() * ratio))),
                             ratio, fill);
}

QImage canvas_image_device(QSize device, qreal ratio, QColor fill) {
  // QPainter can't draw on an empty image, so a zero size becomes one pixel.
  device = device.expandedTo(QSize(1, 1));
  QImage image(device, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  // Fonts sized in points use the image's resolution, so it has to match the font DPI. The unit is
  // dots per metre: 96 DPI gives 3780.
  const int dpm = static_cast<int>(std::lround(font_dpi() / 0.0254));
  image.setDotsPerMeterX(dpm);
  image.setDotsPerMeterY(dpm);
  // A new QImage holds uninitialised memory, so the fill is needed even for a transparent canvas.
  image.fill(fill);
  return image;
}

}  // namespace parvisel::ui
