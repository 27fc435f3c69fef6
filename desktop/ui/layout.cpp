#include "desktop/ui/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "desktop/ui/images.hpp"

namespace parvisel::ui {

namespace {

constexpr float NaN = std::numeric_limits<float>::quiet_NaN();

bool definite(float v) { return std::isfinite(v); }
float nonneg(float v) { return v > 0 ? v : 0.0f; }  // NaN counts as 0, infinity stays

bool same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Constraints under which an element is measured.
struct Sizing {
  float known_w = NaN, known_h = NaN;  // border-box sizes the parent has fixed
  float avail_w = INF, avail_h = INF;  // space offered (border box)
  float pct_w = NaN, pct_h = NaN;      // the parent's content box, for percentages
};

struct Frame {  // border plus padding on each side
  float top, right, bottom, left;
  float w() const { return left + right; }
  float h() const { return top + bottom; }
};

Frame frame_of(const Style& s, float pct_w) {
  return {s.border_width.top + nonneg(s.padding.top.resolve_or(pct_w, 0)),
          s.border_width.right + nonneg(s.padding.right.resolve_or(pct_w, 0)),
          s.border_width.bottom + nonneg(s.padding.bottom.resolve_or(pct_w, 0)),
          s.border_width.left + nonneg(s.padding.left.resolve_or(pct_w, 0))};
}

float clampf(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

bool in_flow(const Element& e) { return !e.style().hidden && e.style().position != Position::Absolute; }

class Engine {
 public:
  explicit Engine(ScrollOffsets& scroll) : scroll_(scroll), text_(text_cache()) {}

  QSizeF measure(Element& e, const Sizing& s, const TextLook& inherited);
  void arrange(Element& e, QRectF rect, const TextLook& inherited, QSizeF pct);

 private:
  QSizeF content(Element& e, const TextLook& look, float inner_w, float inner_h, float avail_w, float avail_h,
                 bool place, QPointF origin);
  QSizeF flow_block(Element& e, const TextLook& look, float inner_w, float inner_h, float avail_w, bool place,
                    QPointF origin);
  QSizeF flow_flex(Element& e, const TextLook& look, float inner_w, float inner_h, float avail_w, float avail_h,
                   bool place, QPointF origin);
  void place_absolute(Element& e, const TextLook& look, QRectF padding_box);

  ScrollOffsets& scroll_;
  TextCache& text_;
};

QSizeF Engine::measure(Element& e, const Sizing& s, const TextLook& inherited) {
  auto& laid = e.laid;
  for (int i = 0; i < laid.measure_count; ++i) {
    const auto& m = laid.measures[i];
    if (same(m.known_w, s.known_w) && same(m.known_h, s.known_h) && same(m.avail_w, s.avail_w) &&
        same(m.avail_h, s.avail_h) && same(m.pct_w, s.pct_w) && same(m.pct_h, s.pct_h)) {
      return m.size;
    }
  }
  const Style& st = e.style();
  const TextLook look = inherited.with(st.text);
  const Frame fr = frame_of(st, s.pct_w);
  const float min_w = std::max(fr.w(), st.min_width.resolve_or(s.pct_w, 0));
  const float max_w = std::max(min_w, st.max_width.resolve_or(s.pct_w, INF));
  const float min_h = std::max(fr.h(), st.min_height.resolve_or(s.pct_h, 0));
  const float max_h = std::max(min_h, st.max_height.resolve_or(s.pct_h, INF));

  float w = definite(s.known_w) ? s.known_w : st.width.resolve_or(s.pct_w, NaN);
  float h = definite(s.known_h) ? s.known_h : st.height.resolve_or(s.pct_h, NaN);
  if (definite(w)) w = clampf(w, min_w, max_w);
  if (definite(h)) h = clampf(h, min_h, max_h);

  QSizeF out;
  if (definite(w) && definite(h) && e.kind() != Element::Kind::Text) {
    out = QSizeF(w, h);
  } else {
    switch (e.kind()) {
      case Element::Kind::Text: {
        float cw;
        std::shared_ptr<const TextBlock> block;
        if (definite(w)) {
          cw = nonneg(w - fr.w());
          block = text_.get(e.text(), e.runs(), look, cw);
        } else {
          auto natural = text_.get(e.text(), e.runs(), look, INF);
          float avail = std::min(s.avail_w, max_w) - fr.w();
          cw = std::min(static_cast<float>(natural->size.width()), std::max(natural->min_content, nonneg(avail)));
          block = cw < natural->size.width() ? text_.get(e.text(), e.runs(), look, cw) : natural;
          w = clampf(cw + fr.w(), min_w, max_w);
        }
        if (!definite(h)) h = clampf(static_cast<float>(block->size.height()) + fr.h(), min_h, max_h);
        out = QSizeF(w, h);
        break;
      }
      case Element::Kind::Image: {
        QSizeF own = e.image()->from_file() ? image_store().intrinsic(e.image()->path) : QSizeF(e.image()->image.size());
        float iw = static_cast<float>(own.width()), ih = static_cast<float>(own.height());
        if (iw <= 0 || ih <= 0) {
          iw = 0;
          ih = 0;
        }
        if (!definite(w) && !definite(h)) {
          float scale = 1;
          if (iw > 0 && ih > 0) scale = std::min({1.0f, max_w / iw, max_h / ih});
          w = iw * scale;
          h = ih * scale;
        } else if (!definite(w)) {
          w = ih > 0 ? h * iw / ih : 0;
        } else if (!definite(h)) {
          h = iw > 0 ? w * ih / iw : 0;
        }
        out = QSizeF(clampf(w, min_w, max_w), clampf(h, min_h, max_h));
        break;
      }
      case Element::Kind::Svg: {
        out = QSizeF(clampf(definite(w) ? w : 24.0f, min_w, max_w), clampf(definite(h) ? h : 24.0f, min_h, max_h));
        break;
      }
      case Element::Kind::Canvas: {
        out = QSizeF(clampf(definite(w) ? w : 0.0f, min_w, max_w), clampf(definite(h) ? h : 0.0f, min_h, max_h));
        break;
      }
      case Element::Kind::Box: {
        float inner_w = definite(w) ? nonneg(w - fr.w()) : NaN;
        float inner_h = definite(h) ? nonneg(h - fr.h()) : NaN;
        float avail_w = definite(w) ? inner_w : std::min(s.avail_w, max_w) - fr.w();
        float avail_h = definite(h) ? inner_h : std::min(s.avail_h, max_h) - fr.h();
        QSizeF c = content(e, look, inner_w, inner_h, std::max(0.0f, avail_w), std::max(0.0f, avail_h), false, {});
        if (!definite(w)) {
          float natural = static_cast<float>(c.width()) + fr.w();
          w = clampf(natural, min_w, max_w);
          if (w != natural && !definite(h)) {
            // The width settled elsewhere than the content wanted: the height follows that width.
            c = content(e, look, nonneg(w - fr.w()), NaN, nonneg(w - fr.w()), std::max(0.0f, avail_h), false, {});
          }
        }
        if (!definite(h)) h = clampf(static_cast<float>(c.height()) + fr.h(), min_h, max_h);
        out = QSizeF(w, h);
        break;
      }
    }
  }
  auto finite = [](double v) { return std::isfinite(v) && v > 0 ? v : 0.0; };
  out = QSizeF(finite(out.width()), finite(out.height()));
  auto& slot = laid.measures[laid.measure_next];
  slot = {s.known_w, s.known_h, s.avail_w, s.avail_h, s.pct_w, s.pct_h, out};
  laid.measure_next = static_cast<std::uint8_t>((laid.measure_next + 1) % laid.measures.size());
  laid.measure_count = static_cast<std::uint8_t>(std::min<std::size_t>(laid.measure_count + 1, laid.measures.size()));
  return out;
}

QSizeF Engine::content(Element& e, const TextLook& look, float inner_w, float inner_h, float avail_w, float avail_h,
                       bool place, QPointF origin) {
  if (e.style().display == Display::Flex) return flow_flex(e, look, inner_w, inner_h, avail_w, avail_h, place, origin);
  return flow_block(e, look, inner_w, inner_h, avail_w, place, origin);
}

QSizeF Engine::flow_block(Element& e, const TextLook& look, float inner_w, float inner_h, float avail_w, bool place,
                          QPointF origin) {
  float y = 0, widest = 0;
  for (auto& c : e.kids()) {
    if (!in_flow(c)) continue;
    const Style& cs = c.style();
    float ml = cs.margin.left.resolve_or(inner_w, 0), mr = cs.margin.right.resolve_or(inner_w, 0);
    float mt = cs.margin.top.resolve_or(inner_w, 0), mb = cs.margin.bottom.resolve_or(inner_w, 0);
    Sizing s;
    s.pct_w = inner_w;
    s.pct_h = inner_h;
    bool has_width = !cs.width.is_auto() && cs.width.resolve(inner_w).has_value();
    if (definite(inner_w) && !has_width && c.kind() != Element::Kind::Image && c.kind() != Element::Kind::Svg) {
      s.known_w = nonneg(inner_w - ml - mr);
    } else {
      s.avail_w = std::max(0.0f, (definite(inner_w) ? inner_w : avail_w) - ml - mr);
    }
    QSizeF size = measure(c, s, look);
    if (place) {
      arrange(c, QRectF(origin.x() + ml, origin.y() + y + mt, size.width(), size.height()), look,
              QSizeF(inner_w, inner_h));
    }
    y += mt + static_cast<float>(size.height()) + mb;
    widest = std::max(widest, ml + static_cast<float>(size.width()) + mr);
  }
  return QSizeF(widest, std::max(0.0f, y));
}

struct Item {
  Element* e;
  float ms, me, cs, ce;  // margins: main start/end, cross start/end
  float basis = 0, hypo = 0, min_main = 0, max_main = INF, target = 0;
  float min_cross = 0, max_cross = INF, cross = 0;
  bool auto_min = false, auto_min_done = true, frozen = false, stretch = false, cross_set = false;
  float outer_main() const { return target + ms + me; }
  float outer_cross() const { return cross + cs + ce; }
};

QSizeF Engine::flow_flex(Element& e, const TextLook& look, float inner_w, float inner_h, float avail_w,
                         float avail_h, bool place, QPointF origin) {
  const Style& st = e.style();
  const bool row = st.direction == Direction::Row;
  const float inner_main = row ? inner_w : inner_h;
  const float inner_cross = row ? inner_h : inner_w;
  const float avail_main = row ? avail_w : avail_h;
  const float avail_cross = row ? avail_h : avail_w;
  const float gap_main = nonneg((row ? st.gap_x : st.gap_y).resolve_or(inner_main, 0));
  const float gap_cross = nonneg((row ? st.gap_y : st.gap_x).resolve_or(inner_cross, 0));
  const QSizeF pct(inner_w, inner_h);

  // The lazily computed automatic minimum of an item.
  auto item_min = [&](Item& it) {
    if (it.auto_min_done) return;
    it.auto_min_done = true;
    const Style& cs = it.e->style();
    Sizing s;
    s.pct_w = inner_w;
    s.pct_h = inner_h;
    if (row) {
      s.avail_w = 0;
      if (it.stretch && definite(inner_cross)) s.known_h = clampf(nonneg(inner_cross - it.cs - it.ce), it.min_cross, it.max_cross);
    } else if (it.stretch && definite(inner_cross)) {
      s.known_w = clampf(nonneg(inner_cross - it.cs - it.ce), it.min_cross, it.max_cross);
    } else {
      s.avail_w = std::max(0.0f, (definite(inner_cross) ? inner_cross : avail_cross) - it.cs - it.ce);
    }
    QSizeF m = measure(*it.e, s, look);
    float content_min = static_cast<float>(row ? m.width() : m.height());
    if (auto specified = (row ? cs.width : cs.height).resolve(inner_main)) content_min = std::min(content_min, *specified);
    it.min_main = std::min(nonneg(content_min), it.max_main);
  };

  std::vector<Item> items;
  items.reserve(e.kids().size());
  for (auto& c : e.kids()) {
    if (!in_flow(c)) continue;
    const Style& cs = c.style();
    Item it{&c, 0, 0, 0, 0};
    float mt = cs.margin.top.resolve_or(inner_w, 0), mb = cs.margin.bottom.resolve_or(inner_w, 0);
    float ml = cs.margin.left.resolve_or(inner_w, 0), mr = cs.margin.right.resolve_or(inner_w, 0);
    it.ms = row ? ml : mt;
    it.me = row ? mr : mb;
    it.cs = row ? mt : ml;
    it.ce = row ? mb : mr;
    Align align = cs.align_self.value_or(st.align_items);
    const Length& main_len = row ? cs.width : cs.height;
    const Length& cross_len = row ? cs.height : cs.width;
    auto cross_size = cross_len.resolve(inner_cross);
    it.cross_set = cross_size.has_value();
    it.stretch = align == Align::Stretch && !it.cross_set && c.kind() != Element::Kind::Image &&
                 c.kind() != Element::Kind::Svg;
    it.min_cross = (row ? cs.min_height : cs.min_width).resolve_or(inner_cross, 0);
    it.max_cross = std::max(it.min_cross, (row ? cs.max_height : cs.max_width).resolve_or(inner_cross, INF));

    // The cross size known before the main size: what a column item is measured at.
    Sizing s;
    s.pct_w = inner_w;
    s.pct_h = inner_h;
    if (!row) {
      if (it.stretch && definite(inner_cross)) {
        s.known_w = clampf(nonneg(inner_cross - it.cs - it.ce), it.min_cross, it.max_cross);
      } else {
        s.avail_w = std::max(0.0f, (definite(inner_cross) ? inner_cross : avail_cross) - it.cs - it.ce);
      }
    } else if (it.stretch && definite(inner_cross)) {
      s.known_h = clampf(nonneg(inner_cross - it.cs - it.ce), it.min_cross, it.max_cross);
    }

    auto basis = cs.basis.resolve(inner_main);
    if (!basis) basis = main_len.resolve(inner_main);
    bool content_basis = !basis;
    if (content_basis) {
      QSizeF m = measure(c, s, look);
      basis = static_cast<float>(row ? m.width() : m.height());
    }
    it.basis = nonneg(*basis);
    auto min_main = (row ? cs.min_width : cs.min_height).resolve(inner_main);
    const Overflow overflow = row ? cs.overflow_x : cs.overflow_y;
    if (min_main) {
      it.min_main = nonneg(*min_main);
    } else if (overflow == Overflow::Visible && c.kind() != Element::Kind::Canvas) {
      // Automatic minimum: a flex item does not shrink below its content unless told so.
      it.auto_min = true;
      it.auto_min_done = false;
    }
    it.max_main = std::max(it.min_main, (row ? cs.max_width : cs.max_height).resolve_or(inner_main, INF));
    items.push_back(it);
    // A content basis is never below the automatic minimum, so that one is computed only when shrinking.
    if (!content_basis) item_min(items.back());
    items.back().hypo = clampf(items.back().basis, items.back().min_main, items.back().max_main);
    items.back().target = items.back().hypo;
  }

  // Lines.
  std::vector<std::pair<std::size_t, std::size_t>> lines;
  {
    const float limit = definite(inner_main) ? inner_main : avail_main;
    std::size_t start = 0;
    float used = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      float outer = items[i].hypo + items[i].ms + items[i].me;
      if (st.wrap && i > start && used + gap_main + outer > limit) {
        lines.emplace_back(start, i);
        start = i;
        used = outer;
      } else {
        used += (i > start ? gap_main : 0) + outer;
      }
    }
    if (start < items.size() || lines.empty()) lines.emplace_back(start, items.size());
  }

  // The main size of the container.
  float main_size = inner_main;
  if (!definite(main_size)) {
    float widest = 0;
    for (auto [a, b] : lines) {
      float sum = 0;
      for (std::size_t i = a; i < b; ++i) sum += items[i].outer_main() + (i > a ? gap_main : 0);
      widest = std::max(widest, sum);
    }
    main_size = std::isinf(avail_main) ? widest : std::min(widest, avail_main);
  }

  // Resolve flexible lengths, line by line.
  for (auto [a, b] : lines) {
    if (a == b) continue;
    float gaps = gap_main * static_cast<float>(b - a - 1);
    float hypo_sum = 0;
    for (std::size_t i = a; i < b; ++i) hypo_sum += items[i].hypo + items[i].ms + items[i].me;
    const bool growing = main_size - gaps - hypo_sum > 0;
    for (std::size_t i = a; i < b; ++i) {
      Item& it = items[i];
      const Style& cs = it.e->style();
      it.frozen = (growing ? cs.grow <= 0 : cs.shrink <= 0) || (growing && it.basis > it.hypo) ||
                  (!growing && it.basis < it.hypo);
      it.target = it.hypo;
      if (!growing && !it.frozen) item_min(it);
    }
    for (std::size_t round = 0; round <= b - a; ++round) {
      float remaining = main_size - gaps;
      float factor_sum = 0;
      for (std::size_t i = a; i < b; ++i) {
        const Item& it = items[i];
        remaining -= (it.frozen ? it.target : it.basis) + it.ms + it.me;
        if (!it.frozen) factor_sum += growing ? it.e->style().grow : it.e->style().shrink * it.basis;
      }
      bool any = false;
      float violation = 0;
      for (std::size_t i = a; i < b; ++i) {
        Item& it = items[i];
        if (it.frozen) continue;
        any = true;
        float factor = growing ? it.e->style().grow : it.e->style().shrink * it.basis;
        float t = factor_sum > 0 ? it.basis + remaining * factor / factor_sum : it.basis;
        float clamped = clampf(t, it.min_main, it.max_main);
        violation += clamped - t;
        it.target = clamped;
      }
      if (!any) break;
      bool done = true;
      for (std::size_t i = a; i < b; ++i) {
        Item& it = items[i];
        if (it.frozen) continue;
        float t = it.target;
        bool at_min = t <= it.min_main, at_max = t >= it.max_main;
        if (violation == 0 || (violation > 0 && at_min) || (violation < 0 && at_max)) {
          it.frozen = true;
        } else {
          done = false;
        }
      }
      if (done) break;
    }
  }

  // Cross sizes.
  std::vector<float> line_cross(lines.size(), 0);
  for (std::size_t l = 0; l < lines.size(); ++l) {
    for (std::size_t i = lines[l].first; i < lines[l].second; ++i) {
      Item& it = items[i];
      Element& c = *it.e;
      const Style& cs = c.style();
      Sizing s;
      s.pct_w = inner_w;
      s.pct_h = inner_h;
      if (row) {
        s.known_w = it.target;
        if (it.stretch && definite(inner_cross) && !st.wrap) {
          s.known_h = clampf(nonneg(inner_cross - it.cs - it.ce), it.min_cross, it.max_cross);
        }
      } else {
        s.known_h = it.target;
        if (it.stretch && definite(inner_cross)) {
          s.known_w = clampf(nonneg(inner_cross - it.cs - it.ce), it.min_cross, it.max_cross);
        } else {
          s.avail_w = std::max(0.0f, (definite(inner_cross) ? inner_cross : avail_cross) - it.cs - it.ce);
        }
      }
      (void)cs;
      QSizeF m = measure(c, s, look);
      it.cross = static_cast<float>(row ? m.height() : m.width());
      line_cross[l] = std::max(line_cross[l], it.outer_cross());
    }
  }
  if (lines.size() == 1 && definite(inner_cross)) line_cross[0] = inner_cross;
  for (std::size_t l = 0; l < lines.size(); ++l) {
    for (std::size_t i = lines[l].first; i < lines[l].second; ++i) {
      Item& it = items[i];
      if (it.stretch) it.cross = clampf(nonneg(line_cross[l] - it.cs - it.ce), it.min_cross, it.max_cross);
    }
  }

  float cross_total = 0;
  for (std::size_t l = 0; l < lines.size(); ++l) cross_total += line_cross[l] + (l > 0 ? gap_cross : 0);
  float main_extent = 0;
  for (auto [a, b] : lines) {
    float sum = 0;
    for (std::size_t i = a; i < b; ++i) sum += items[i].outer_main() + (i > a ? gap_main : 0);
    main_extent = std::max(main_extent, sum);
  }

  if (place) {
    float line_pos = 0;
    for (std::size_t l = 0; l < lines.size(); ++l) {
      auto [a, b] = lines[l];
      float sum = 0;
      for (std::size_t i = a; i < b; ++i) sum += items[i].outer_main();
      std::size_t n = b - a;
      float free = main_size - sum - gap_main * static_cast<float>(n > 0 ? n - 1 : 0);
      float pos = 0, between = gap_main;
      switch (st.justify) {
        case Justify::Start: break;
        case Justify::Center: pos = free / 2; break;
        case Justify::End: pos = free; break;
        case Justify::SpaceBetween:
          if (n > 1 && free > 0) between += free / static_cast<float>(n - 1);
          break;
      }
      for (std::size_t i = a; i < b; ++i) {
        Item& it = items[i];
        Align align = it.e->style().align_self.value_or(st.align_items);
        float free_cross = line_cross[l] - it.outer_cross();
        float cpos = align == Align::Center ? free_cross / 2 : align == Align::End ? free_cross : 0;
        float main_at = pos + it.ms;
        float cross_at = line_pos + cpos + it.cs;
        QRectF r = row ? QRectF(origin.x() + main_at, origin.y() + cross_at, it.target, it.cross)
                       : QRectF(origin.x() + cross_at, origin.y() + main_at, it.cross, it.target);
        arrange(*it.e, r, look, pct);
        pos += it.outer_main() + between;
      }
      line_pos += line_cross[l] + gap_cross;
    }
  }

  float used_main = std::max(main_extent, definite(inner_main) ? 0.0f : main_size);
  return row ? QSizeF(used_main, cross_total) : QSizeF(cross_total, used_main);
}

void Engine::place_absolute(Element& c, const TextLook& look, QRectF box) {
  const Style& cs = c.style();
  const float cw = static_cast<float>(box.width()), ch = static_cast<float>(box.height());
  auto l = cs.inset.left.resolve(cw), r = cs.inset.right.resolve(cw);
  auto t = cs.inset.top.resolve(ch), b = cs.inset.bottom.resolve(ch);
  float ml = cs.margin.left.resolve_or(cw, 0), mr = cs.margin.right.resolve_or(cw, 0);
  float mt = cs.margin.top.resolve_or(cw, 0), mb = cs.margin.bottom.resolve_or(cw, 0);
  Sizing s;
  s.pct_w = cw;
  s.pct_h = ch;
  s.avail_w = std::max(0.0f, cw - l.value_or(0) - r.value_or(0) - ml - mr);
  s.avail_h = std::max(0.0f, ch - t.value_or(0) - b.value_or(0) - mt - mb);
  if (cs.width.is_auto() && l && r) s.known_w = s.avail_w;
  if (cs.height.is_auto() && t && b) s.known_h = s.avail_h;
  QSizeF size = measure(c, s, look);
  float x = l ? *l + ml : r ? cw - *r - mr - static_cast<float>(size.width()) : ml;
  float y = t ? *t + mt : b ? ch - *b - mb - static_cast<float>(size.height()) : mt;
  arrange(c, QRectF(box.x() + x, box.y() + y, size.width(), size.height()), look, box.size());
}

void Engine::arrange(Element& e, QRectF rect, const TextLook& inherited, QSizeF pct) {
  const Style& st = e.style();
  if (st.position == Position::Relative) {
    float pw = static_cast<float>(pct.width()), ph = static_cast<float>(pct.height());
    auto l = st.inset.left.resolve(pw), r = st.inset.right.resolve(pw);
    auto t = st.inset.top.resolve(ph), b = st.inset.bottom.resolve(ph);
    rect.translate(l ? *l : r ? -*r : 0, t ? *t : b ? -*b : 0);
  }
  e.laid.rect = rect;
  const TextLook look = inherited.with(st.text);
  const Frame fr = frame_of(st, static_cast<float>(pct.width()));
  QRectF inner(rect.x() + fr.left, rect.y() + fr.top, nonneg(static_cast<float>(rect.width()) - fr.w()),
               nonneg(static_cast<float>(rect.height()) - fr.h()));
  switch (e.kind()) {
    case Element::Kind::Text:
      e.laid.text = text_.get(e.text(), e.runs(), look, static_cast<float>(inner.width()));
      break;
    case Element::Kind::Box: {
      float iw = static_cast<float>(inner.width()), ih = static_cast<float>(inner.height());
      QSizeF c = content(e, look, iw, ih, iw, ih, true, inner.topLeft());
      QRectF padding_box(rect.x() + st.border_width.left, rect.y() + st.border_width.top,
                         nonneg(static_cast<float>(rect.width()) - st.border_width.left - st.border_width.right),
                         nonneg(static_cast<float>(rect.height()) - st.border_width.top - st.border_width.bottom));
      for (auto& c2 : e.kids()) {
        if (!c2.style().hidden && c2.style().position == Position::Absolute) {
          place_absolute(c2, look, c2.style().cover_border_box ? rect : padding_box);
        }
      }
      if (st.overflow_y == Overflow::Scroll) {
        float bottom_pad = st.padding.bottom.resolve_or(static_cast<float>(pct.width()), 0);
        float max = nonneg(static_cast<float>(c.height()) + bottom_pad + fr.top - st.border_width.top -
                           static_cast<float>(padding_box.height()));
        e.laid.scroll_max = max;
        float offset = 0;
        if (!e.id_text().empty()) {
          auto it = scroll_.find(e.id_text());
          if (it != scroll_.end()) {
            offset = clampf(it->second, 0, max);
            it->second = offset;
          }
        }
        e.laid.scroll_offset = offset;
        if (offset != 0) {
          // What covers the scroller's own box (the robot map's canvas) stays with the box.
          for (auto& c2 : e.kids()) {
            if (!c2.style().cover_border_box) shift(c2, QPointF(0, -offset));
          }
        }
      }
      break;
    }
    default:
      break;
  }
  // What this element and its descendants may cover, for culling and hit testing.
  QRectF extent = rect;
  for (const auto& s : st.shadows) {
    extent |= rect.translated(s.offset).adjusted(-s.blur - s.spread, -s.blur - s.spread, s.blur + s.spread,
                                                 s.blur + s.spread);
  }
  if (st.overflow_x == Overflow::Visible && st.overflow_y == Overflow::Visible) {
    for (const auto& c : e.kids()) {
      if (!c.style().hidden) extent |= c.laid.extent;
    }
  }
  e.laid.extent = extent;
}

}  // namespace

TextLook default_text_look() { return TextLook{}; }

void shift(Element& e, QPointF delta) {
  e.laid.rect.translate(delta);
  e.laid.extent.translate(delta);
  for (auto& c : e.kids()) shift(c, delta);
}

void layout(Element& root, QSizeF window, ScrollOffsets& scroll, const TextLook& base) {
  Engine engine(scroll);
  float ww = nonneg(static_cast<float>(window.width())), wh = nonneg(static_cast<float>(window.height()));
  Sizing s;
  s.pct_w = ww;
  s.pct_h = wh;
  s.avail_w = ww;
  s.avail_h = wh;
  if (root.style().width.is_auto()) s.known_w = ww;
  QSizeF size = engine.measure(root, s, base);
  engine.arrange(root, QRectF(QPointF(0, 0), size), base, QSizeF(ww, wh));
}

}  // namespace parvisel::ui
