/*
 * Gives an element tree its boxes for a window of a given size. layout() measures the root,
 * arranges it at the window's origin and then lets Gates hide elements tied to others that are out
 * of view. Measuring answers how large an element is under given constraints and remembers the
 * answer on the element; arranging writes final rectangles, text blocks and scroll state. Both
 * passes go through the same block or flex flow, which places children only when asked to. Scroll
 * offsets live in the caller's map and are clamped here, so the order of measure, arrange, gates
 * has to stay.
 */
#include "desktop/ui/layout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>
#include <vector>

#include "desktop/ui/clip.hpp"
#include "desktop/ui/images.hpp"

namespace parvisel::ui {

namespace {

// Stands for "not known" throughout: a size nobody has fixed, or a percentage base that does not
// exist yet.
constexpr float NaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kScrollSlackPx = 0.01f;
constexpr float kLineSlack = 0.001f;  // of a line: room for n lines laid out in floats may miss n by a hair

// False for NaN and for infinity alike, so an unknown size and an unlimited one both take the
// automatic path.
bool definite(float v) { return std::isfinite(v); }
float nonneg(float v) { return v > 0 ? v : 0.0f; }  // NaN counts as 0, infinity stays

// NaN never equals itself, so a plain comparison would miss the measure cache whenever one of the
// sizes is unknown.
bool same(float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// Constraints under which an element is measured.
struct Sizing {
  // These win over the element's own width and height, but measure() still clamps them to its
  // limits.
  float known_w = NaN, known_h = NaN;  // border-box sizes the parent has fixed
  // Used for a dimension that is not fixed; it is a bound to fit into, not a size to fill.
  float avail_w = kInf, avail_h = kInf;  // space offered (border box)
  float pct_w = NaN, pct_h = NaN;      // the parent's content box, for percentages
};

struct Frame {  // border plus padding on each side
  float top, right, bottom, left;
  float w() const { return left + right; }
  float h() const { return top + bottom; }
};

// Percentage padding resolves against the width on all four sides, top and bottom included.
// Negative padding counts as 0.
Frame frame_of(const Style& s, float pct_w) {
  return {s.border_width.top + nonneg(s.padding.top.resolve_or(pct_w, 0)),
          s.border_width.right + nonneg(s.padding.right.resolve_or(pct_w, 0)),
          s.border_width.bottom + nonneg(s.padding.bottom.resolve_or(pct_w, 0)),
          s.border_width.left + nonneg(s.padding.left.resolve_or(pct_w, 0))};
}

// The lower bound wins when the two cross: clampf(5, 10, 3) is 10. The order of the arguments also
// matters for NaN, which comes out as lo.
float clampf(float v, float lo, float hi) { return std::max(lo, std::min(v, hi)); }

// Hidden and absolute children take no space in either flow. Relative ones do: they are laid out
// as usual and only moved afterwards, in arrange().
bool in_flow(const Element& e) { return !e.style().hidden && e.style().position != Position::Absolute; }

// Measures and arranges elements by recursion: a Box asks its flow for the content size, and the
// flow calls back into measure() and arrange() for the children.
class Engine {
 public:
  explicit Engine(ScrollOffsets& scroll) : scroll_(scroll), text_(text_cache()) {}

  // The border-box size of e under s. It sets no rectangle, so it may be called repeatedly with
  // different constraints before the element is arranged.
  QSizeF measure(Element& e, const Sizing& s, const TextLook& inherited);
  // The least height e can take under s when it shrinks as far as its items can (min_height_from_items);
  // its natural height otherwise.
  float least_height(Element& e, const Sizing& s, const TextLook& inherited);
  // Takes a border box already sized by the caller, in the coordinates of the whole tree. pct is
  // the box that percentages of padding and insets refer to.
  void arrange(Element& e, QRectF rect, const TextLook& inherited, QSizeF pct);

 private:
  // The size of e's content without its frame. An unknown inner size is NaN and the avail size
  // then stands in as the bound; with place set, the children are also arranged from origin, the
  // content's top left corner.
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

// NOLINTNEXTLINE(readability-function-cognitive-complexity): to be split by kind of element
QSizeF Engine::measure(Element& e, const Sizing& s, const TextLook& inherited) {
  auto& laid = e.laid;
  for (int i = 0; i < laid.measure_count; ++i) {
    // The key is the six numbers of Sizing alone. Style, text and inherited look are not compared,
    // so an entry holds only while those stay unchanged.
    const auto& m = laid.measures[i];
    if (same(m.known_w, s.known_w) && same(m.known_h, s.known_h) && same(m.avail_w, s.avail_w) &&
        same(m.avail_h, s.avail_h) && same(m.pct_w, s.pct_w) && same(m.pct_h, s.pct_h)) {
      return m.size;
    }
  }
  const Style& st = e.style();
  const TextLook look = inherited.with(st.text);
  const Frame fr = frame_of(st, s.pct_w);
  // Border and padding are the floor of the size: with 8 of padding and 1 of border on both sides
  // the box is at least 18 wide.
  const float min_w = std::max(fr.w(), st.min_width.resolve_or(s.pct_w, 0));
  // A minimum beats a smaller maximum, so that the range is never empty.
  const float max_w = std::max(min_w, st.max_width.resolve_or(s.pct_w, kInf));
  const float min_h = std::max(fr.h(), st.min_height.resolve_or(s.pct_h, 0));
  const float max_h = std::max(min_h, st.max_height.resolve_or(s.pct_h, kInf));

  float w = definite(s.known_w) ? s.known_w : st.width.resolve_or(s.pct_w, NaN);
  float h = definite(s.known_h) ? s.known_h : st.height.resolve_or(s.pct_h, NaN);
  if (definite(w)) w = clampf(w, min_w, max_w);
  // A minimum within the content is the parent's to weigh against the content: a height it fixed stands.
  if (definite(h)) h = clampf(h, st.min_height_within_content ? fr.h() : min_h, max_h);

  QSizeF out;
  // With both sizes settled the children are not visited at all. Text goes on to its own case,
  // which fetches its block at the settled width.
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
          // Laid out without a width limit first, to learn the natural width and the narrowest
          // width the text can take.
          auto natural = text_.get(e.text(), e.runs(), look, kInf);
          float avail = std::min(s.avail_w, max_w) - fr.w();
          // Text takes the room offered, but no more than its natural width and no less than
          // min_content. With 200 natural and 60 minimal, room of 120 gives 120, room of 30 gives
          // 60 and room of 300 gives 200. Room of 0 therefore asks for the minimum, which
          // item_min() relies on.
          cw = std::min(static_cast<float>(natural->size.width()), std::max(natural->min_content, nonneg(avail)));
          block = cw < natural->size.width() ? text_.get(e.text(), e.runs(), look, cw) : natural;
          w = clampf(cw + fr.w(), min_w, max_w);
        }
        if (!definite(h)) h = clampf(static_cast<float>(block->size.height()) + fr.h(), min_h, max_h);
        out = QSizeF(w, h);
        break;
      }
      case Element::Kind::Image: {
        // For a file this is the size the image store reads from the header, so measuring does not
        // have to wait for the pixels.
        QSizeF own = e.image()->from_file() ? image_store().intrinsic(e.image()->path)
                                            : QSizeF(e.image()->image.size());
        float iw = static_cast<float>(own.width()), ih = static_cast<float>(own.height());
        // A picture without a usable size counts as 0 by 0, and the divisions below are guarded by
        // the same test.
        if (iw <= 0 || ih <= 0) {
          iw = 0;
          ih = 0;
        }
        if (!definite(w) && !definite(h)) {
          float scale = 1;
          // Shrinks to the tighter limit and never enlarges: 800 by 400 with a maximum width of
          // 200 gets a scale of 0.25 and becomes 200 by 100.
          if (iw > 0 && ih > 0) scale = std::min({1.0f, max_w / iw, max_h / ih});
          w = iw * scale;
          h = ih * scale;
        } else if (!definite(w)) {
          // The missing side follows the picture's proportions: a height of 50 for a picture of
          // 200 by 100 gives a width of 100.
          w = ih > 0 ? h * iw / ih : 0;
        } else if (!definite(h)) {
          h = iw > 0 ? w * ih / iw : 0;
        }
        out = QSizeF(clampf(w, min_w, max_w), clampf(h, min_h, max_h));
        break;
      }
      case Element::Kind::Svg: {
        // An Svg with no stated or imposed size is 24 on each side; its contents are not
        // consulted.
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
        // The frame is taken off the offered room, which can make the result negative; the call to
        // content() cuts that off at 0.
        float avail_w = definite(w) ? inner_w : std::min(s.avail_w, max_w) - fr.w();
        float avail_h = definite(h) ? inner_h : std::min(s.avail_h, max_h) - fr.h();
        QSizeF c = content(e, look, inner_w, inner_h, std::max(0.0f, avail_w), std::max(0.0f, avail_h), false, {});
        if (!definite(w)) {
          float natural = static_cast<float>(c.width()) + fr.w();
          // The limits may move the width away from the natural one. Text 300 wide on one line of
          // 20 under a maximum of 200 wraps to two lines, so the first height of 20 would be wrong
          // and the second pass finds 40.
          w = clampf(natural, min_w, max_w);
          if (w != natural && !definite(h)) {
            // The width settled elsewhere than the content wanted: the height follows that width.
            c = content(e, look, nonneg(w - fr.w()), NaN, nonneg(w - fr.w()), std::max(0.0f, avail_h), false, {});
          }
        }
        if (!definite(h)) {
          const float natural = static_cast<float>(c.height()) + fr.h();
          // A minimum of 100 around content of 60 normally gives 100; with
          // min_height_within_content the minimum drops to the content and gives 60.
          h = clampf(natural, st.min_height_within_content ? std::min(min_h, natural) : min_h, max_h);
        }
        out = QSizeF(w, h);
        break;
      }
    }
  }
  // An unknown or unlimited size must not leak into the parent's sums, so anything not finite and
  // positive becomes 0.
  auto finite = [](double v) { return std::isfinite(v) && v > 0 ? v : 0.0; };
  out = QSizeF(finite(out.width()), finite(out.height()));
  // The slots form a ring: once all are in use, the oldest result is overwritten and would be
  // measured again if asked for.
  auto& slot = laid.measures[laid.measure_next];
  slot = {s.known_w, s.known_h, s.avail_w, s.avail_h, s.pct_w, s.pct_h, out};
  laid.measure_next = static_cast<std::uint8_t>((laid.measure_next + 1) % laid.measures.size());
  laid.measure_count = static_cast<std::uint8_t>(std::min<std::size_t>(laid.measure_count + 1, laid.measures.size()));
  return out;
}

float Engine::least_height(Element& e, const Sizing& s, const TextLook& inherited) {
  const QSizeF natural = measure(e, s, inherited);
  const Style& st = e.style();
  // Only a column flex Box of automatic height that asks for it can report less than its natural
  // height. A height fixed by the parent or by the style leaves nothing to shrink.
  if (!st.min_height_from_items || e.kind() != Element::Kind::Box || st.display != Display::Flex ||
      st.direction != Direction::Column || definite(s.known_h) || st.height.resolve(s.pct_h)) {
    return static_cast<float>(natural.height());
  }
  const TextLook look = inherited.with(st.text);
  const Frame fr = frame_of(st, s.pct_w);
  // The items are examined at the width the box takes naturally, since shrinking its height does
  // not change that width.
  const float inner_w = nonneg(static_cast<float>(natural.width()) - fr.w());
  const float gap = nonneg(st.gap_y.resolve_or(NaN, 0));
  // A scroller needs room for its largest item at its least, so that each can be scrolled into view whole.
  const bool scroller = st.overflow_y != Overflow::Visible;
  float sum = 0;
  float largest = 0;
  int count = 0;
  for (auto& c : e.kids()) {
    if (!in_flow(c)) continue;
    const Style& cs = c.style();
    const float ml = cs.margin.left.resolve_or(inner_w, 0), mr = cs.margin.right.resolve_or(inner_w, 0);
    Sizing cs_s;
    cs_s.pct_w = inner_w;
    // The same condition as Item::stretch for a column in FlexFlow. The two have to agree, or the
    // items would be measured here at another width than the one they are laid out at.
    const bool stretch = cs.align_self.value_or(st.align_items) == Align::Stretch && !cs.width.resolve(inner_w) &&
                         c.kind() != Element::Kind::Image && c.kind() != Element::Kind::Svg;
    if (stretch) {
      cs_s.known_w = nonneg(inner_w - ml - mr);
    } else {
      cs_s.avail_w = nonneg(inner_w - ml - mr);
    }
    float least = 0;
    // A stated minimum replaces any look at the content, unless it may not exceed that content.
    if (auto stated = cs.min_height.resolve(NaN); stated && cs.shrink > 0) {
      least = nonneg(*stated);
      if (cs.min_height_within_content) least = std::min(least, static_cast<float>(measure(c, cs_s, look).height()));
    } else if (cs.shrink > 0 && cs.overflow_y != Overflow::Visible && !cs.min_height_from_items) {
      // An item that cuts off or scrolls its overflow gets no automatic minimum in
      // FlexFlow::collect_items() either, so it can give up all of its height.
      least = 0;
    } else if (cs.shrink > 0) {
      // Goes down the tree, so that a nested column which can shrink adds its own least height
      // rather than its natural one.
      least = least_height(c, cs_s, look);
    } else {
      least = static_cast<float>(measure(c, cs_s, look).height());
    }
    const float outer = cs.margin.top.resolve_or(inner_w, 0) + least + cs.margin.bottom.resolve_or(inner_w, 0);
    sum += outer;
    largest = std::max(largest, outer);
    ++count;
  }
  if (scroller) {
    // For items of 40, 60 and 30 a scroller needs 60, while a plain column needs 130 and the gaps
    // between them.
    sum = largest;
  } else if (count > 1) {
    sum += gap * static_cast<float>(count - 1);
  }
  const float own_min = std::max(fr.h(), st.min_height.resolve_or(s.pct_h, 0));
  // The box's own minimum raises the result and the natural height caps it, so this never asks for
  // more than measure() returned.
  return std::min(static_cast<float>(natural.height()), std::max(own_min, sum + fr.h()));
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
    // Vertical margins resolve against the width too. They do not collapse: a bottom margin of 10
    // followed by a top margin of 10 leaves 20 between two children.
    float mt = cs.margin.top.resolve_or(inner_w, 0), mb = cs.margin.bottom.resolve_or(inner_w, 0);
    Sizing s;
    s.pct_w = inner_w;
    s.pct_h = inner_h;
    bool has_width = !cs.width.is_auto() && cs.width.resolve(inner_w).has_value();
    // A child without a width of its own fills the line. Images and Svgs keep their own size,
    // because a fixed width would scale them up.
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
  // Negative margins can pull y back above the start; the height reported to the parent stays at 0
  // or more.
  return QSizeF(widest, std::max(0.0f, y));
}

// One flex container being laid out, phase by phase: its items, their lines, the flexible main sizes,
// the cross sizes, then (when placing) the boxes.
class FlexFlow {
 public:
  // Settles here which axis is main and which is cross, so that the phases can work on main and
  // cross sizes and look at row_ only where styles and rectangles are read or written.
  FlexFlow(Engine& engine, Element& e, const TextLook& look, float inner_w, float inner_h, float avail_w, float avail_h)
      : engine_(engine),
        e_(e),
        st_(e.style()),
        look_(look),
        row_(st_.direction == Direction::Row),
        inner_w_(inner_w),
        inner_h_(inner_h),
        inner_main_(row_ ? inner_w : inner_h),
        inner_cross_(row_ ? inner_h : inner_w),
        avail_main_(row_ ? avail_w : avail_h),
        avail_cross_(row_ ? avail_h : avail_w),
        gap_main_(nonneg((row_ ? st_.gap_x : st_.gap_y).resolve_or(inner_main_, 0))),
        gap_cross_(nonneg((row_ ? st_.gap_y : st_.gap_x).resolve_or(inner_cross_, 0))) {}

  // The content size; the children's boxes are set too when place is set.
  QSizeF run(bool place, QPointF origin) {
    // Each phase reads what the one before it stored: lines need the hypothetical sizes, sharing
    // needs the lines and main_size_, and cross sizes need the final targets. The order cannot
    // change.
    collect_items();
    break_lines();
    resolve_flexible_lengths();
    size_cross();
    if (place) this->place(origin);
    return used_size();
  }

 private:
  struct Item {
    Element* e;
    float ms = 0, me = 0, cs = 0, ce = 0;  // margins: main start/end, cross start/end
    // basis is the size before any limit, hypo the same within the limits, and target the size in
    // force, which starts as hypo and is final after resolve_flexible_lengths().
    float basis = 0, hypo = 0, min_main = 0, max_main = kInf, target = 0;
    float min_cross = 0, max_cross = kInf, cross = 0;
    // auto_min_done starts as true so that item_min() does nothing for an item with a stated
    // minimum or none; collect_items() clears it where an automatic one applies.
    bool auto_min = false, auto_min_done = true, frozen = false, stretch = false, cross_set = false;
    float outer_main() const { return target + ms + me; }
    float outer_cross() const { return cross + cs + ce; }
  };
  using Line = std::pair<std::size_t, std::size_t>;  // items [first, second)

  Sizing sizing() const {
    Sizing s;
    s.pct_w = inner_w_;
    s.pct_h = inner_h_;
    return s;
  }

  // The item's cross size when the container fixes it by stretching.
  float stretched(const Item& it) const {
    // Needs a definite inner_cross_, which the callers check first. A cross size of 100 with
    // margins of 5 on both sides gives 90, before the item's own limits.
    return clampf(nonneg(inner_cross_ - it.cs - it.ce), it.min_cross, it.max_cross);
  }
  float cross_room(const Item& it) const {
    return std::max(0.0f, (definite(inner_cross_) ? inner_cross_ : avail_cross_) - it.cs - it.ce);
  }

  // The lazily computed automatic minimum of an item: it does not shrink below its content.
  void item_min(Item& it) {
    if (it.auto_min_done) return;
    it.auto_min_done = true;
    const Style& cs = it.e->style();
    Sizing s = sizing();
    if (row_) {
      // Offering no width makes text answer with its min_content, and a Box with what its contents
      // cannot go below.
      s.avail_w = 0;
      if (it.stretch && definite(inner_cross_)) s.known_h = stretched(it);
    } else if (it.stretch && definite(inner_cross_)) {
      s.known_w = stretched(it);
    } else {
      s.avail_w = cross_room(it);
    }
    float content_min = 0;
    if (!row_ && cs.min_height_from_items) {
      content_min = engine_.least_height(*it.e, s, look_);
      // A scroller asks at most the container's whole height.
      if (cs.overflow_y != Overflow::Visible && definite(inner_main_)) content_min = std::min(content_min, inner_main_);
    } else {
      QSizeF m = engine_.measure(*it.e, s, look_);
      content_min = static_cast<float>(row_ ? m.width() : m.height());
    }
    // A stated size caps the automatic minimum: content that needs 120 in an item of width 80
    // gives a minimum of 80, so the item can still have the width it asked for.
    if (auto specified = (row_ ? cs.width : cs.height).resolve(inner_main_)) {
      content_min = std::min(content_min, *specified);
    }
    it.min_main = std::min(nonneg(content_min), it.max_main);
  }

  // Items: margins, alignment, limits, the flex basis and the hypothetical main size of each child in flow.
  void collect_items() {
    items_.reserve(e_.kids().size());
    for (auto& c : e_.kids()) {
      if (!in_flow(c)) continue;
      const Style& cs = c.style();
      Item it{&c};
      float mt = cs.margin.top.resolve_or(inner_w_, 0), mb = cs.margin.bottom.resolve_or(inner_w_, 0);
      float ml = cs.margin.left.resolve_or(inner_w_, 0), mr = cs.margin.right.resolve_or(inner_w_, 0);
      it.ms = row_ ? ml : mt;
      it.me = row_ ? mr : mb;
      it.cs = row_ ? mt : ml;
      it.ce = row_ ? mb : mr;
      Align align = cs.align_self.value_or(st_.align_items);
      const Length& main_len = row_ ? cs.width : cs.height;
      const Length& cross_len = row_ ? cs.height : cs.width;
      it.cross_set = cross_len.resolve(inner_cross_).has_value();
      // Pictures are excluded as in flow_block(): stretching one would fix a side and distort or
      // scale it.
      it.stretch = align == Align::Stretch && !it.cross_set && c.kind() != Element::Kind::Image &&
                   c.kind() != Element::Kind::Svg;
      it.min_cross = (row_ ? cs.min_height : cs.min_width).resolve_or(inner_cross_, 0);
      it.max_cross = std::max(it.min_cross, (row_ ? cs.max_height : cs.max_width).resolve_or(inner_cross_, kInf));

      // The cross size known before the main size: what a column item is measured at.
      Sizing s = sizing();
      if (!row_) {
        if (it.stretch && definite(inner_cross_)) {
          s.known_w = stretched(it);
        } else {
          s.avail_w = cross_room(it);
        }
      } else if (it.stretch && definite(inner_cross_)) {
        s.known_h = stretched(it);
      }

      // The starting size is the stated basis, else the stated main size, else the measured
      // content. Only the last of these needs a measurement.
      auto basis = cs.basis.resolve(inner_main_);
      if (!basis) basis = main_len.resolve(inner_main_);
      const bool content_basis = !basis;
      std::optional<float> natural;  // the main size of the content, when measured
      if (content_basis) {
        QSizeF m = engine_.measure(c, s, look_);
        natural = static_cast<float>(row_ ? m.width() : m.height());
        basis = natural;
      }
      it.basis = nonneg(*basis);
      auto min_main = (row_ ? cs.min_width : cs.min_height).resolve(inner_main_);
      const Overflow overflow = row_ ? cs.overflow_x : cs.overflow_y;
      const bool least = !row_ && cs.min_height_from_items;
      if (min_main) {
        it.min_main = nonneg(*min_main);
        if (!row_ && cs.min_height_within_content) {
          // The content has been measured already when the basis came from it, so this measures
          // only when a basis or height was stated.
          if (!natural) natural = static_cast<float>(engine_.measure(c, s, look_).height());
          it.min_main = std::min(it.min_main, nonneg(*natural));
        }
      } else if ((overflow == Overflow::Visible || least) && c.kind() != Element::Kind::Canvas) {
        // Automatic minimum: a flex item does not shrink below its content unless told so.
        it.auto_min = true;
        // Arms item_min(). Until that runs, min_main stays at 0, so nothing may rely on it as the
        // automatic minimum before then.
        it.auto_min_done = false;
      }
      it.max_main = std::max(it.min_main, (row_ ? cs.max_width : cs.max_height).resolve_or(inner_main_, kInf));
      items_.push_back(it);
      Item& added = items_.back();
      // A content basis is never below the automatic minimum, so that one is computed only when shrinking.
      if (!content_basis) item_min(added);
      added.hypo = clampf(added.basis, added.min_main, added.max_main);
      added.target = added.hypo;
    }
  }

  // Lines: items in order until the next one would pass the main size (one line unless wrapping); then
  // the container's own main size.
  void break_lines() {
    const float limit = definite(inner_main_) ? inner_main_ : avail_main_;
    std::size_t start = 0;
    float used = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
      float outer = items_[i].hypo + items_[i].ms + items_[i].me;
      // The test for i > start lets an item larger than the limit stand on a line of its own
      // instead of leaving an empty line before it. With a limit of 100 and a gap of 10, items of
      // 40 fill 90 with two, and the third would reach 140 and starts a new line.
      if (st_.wrap && i > start && used + gap_main_ + outer > limit) {
        lines_.emplace_back(start, i);
        start = i;
        used = outer;
      } else {
        used += (i > start ? gap_main_ : 0) + outer;
      }
    }
    // An empty container still gets one line, empty, so that lines_ always has a first entry.
    if (start < items_.size() || lines_.empty()) lines_.emplace_back(start, items_.size());

    main_size_ = inner_main_;
    if (!definite(main_size_)) {
      const float widest = widest_line();
      // Capping at the offered room is what lets the items of a container without a fixed size
      // shrink instead of running past it.
      main_size_ = std::isinf(avail_main_) ? widest : std::min(widest, avail_main_);
    }
  }

  // Uses the targets, so its answer changes: hypothetical sizes when break_lines() calls it, final
  // sizes when used_size() does.
  float widest_line() const {
    float widest = 0;
    for (auto [a, b] : lines_) {
      float sum = 0;
      for (std::size_t i = a; i < b; ++i) sum += items_[i].outer_main() + (i > a ? gap_main_ : 0);
      widest = std::max(widest, sum);
    }
    return widest;
  }

  // Flexible lengths: each line's free space shared out by grow or shrink factors, freezing items at
  // their limits until nothing moves.
  void resolve_flexible_lengths() {
    for (auto [a, b] : lines_) {
      // Also keeps b - a - 1 from wrapping around, since the indices are unsigned.
      if (a == b) continue;
      float gaps = gap_main_ * static_cast<float>(b - a - 1);
      float hypo_sum = 0;
      for (std::size_t i = a; i < b; ++i) hypo_sum += items_[i].hypo + items_[i].ms + items_[i].me;
      // Decided once per line from the hypothetical sizes and kept for all rounds, so that a line
      // does not switch between growing and shrinking.
      const bool growing = main_size_ - gaps - hypo_sum > 0;
      for (std::size_t i = a; i < b; ++i) {
        Item& it = items_[i];
        const Style& cs = it.e->style();
        // Items with no factor in this direction do not take part, nor do those whose limits have
        // already moved them the other way: sharing could only push them back against the limit.
        it.frozen = (growing ? cs.grow <= 0 : cs.shrink <= 0) || (growing && it.basis > it.hypo) ||
                    (!growing && it.basis < it.hypo);
        it.target = it.hypo;
        // Has to happen before the sharing, which clamps to min_main and would otherwise shrink
        // the item below its content.
        if (!growing && !it.frozen) item_min(it);
      }
      // A round with open items freezes at least one of them, so one round per item and a last
      // look are enough; the count also bounds the loop whatever rounding does.
      for (std::size_t round = 0; round <= b - a; ++round) {
        if (!share_free_space(a, b, gaps, growing)) break;
      }
    }
  }

  // One round of sharing; false once every item of the line is frozen.
  bool share_free_space(std::size_t a, std::size_t b, float gaps, bool growing) {
    // Shrinking is weighted by the basis, so large items give up more: bases of 100 and 200 with
    // equal factors in 240 lose 20 and 40.
    auto factor = [&](const Item& it) { return growing ? it.e->style().grow : it.e->style().shrink * it.basis; };
    float remaining = main_size_ - gaps;
    float factor_sum = 0;
    for (std::size_t i = a; i < b; ++i) {
      const Item& it = items_[i];
      // Frozen items take their settled size and open ones their basis, so the free space is
      // worked out afresh in each round.
      remaining -= (it.frozen ? it.target : it.basis) + it.ms + it.me;
      if (!it.frozen) factor_sum += factor(it);
    }
    bool any = false;
    float violation = 0;
    for (std::size_t i = a; i < b; ++i) {
      Item& it = items_[i];
      if (it.frozen) continue;
      any = true;
      // Without any factor to divide by, an item keeps its basis and only its limits can change
      // it.
      float t = factor_sum > 0 ? it.basis + remaining * factor(it) / factor_sum : it.basis;
      float clamped = clampf(t, it.min_main, it.max_main);
      violation += clamped - t;
      it.target = clamped;
    }
    if (!any) return false;
    bool done = true;
    for (std::size_t i = a; i < b; ++i) {
      Item& it = items_[i];
      if (it.frozen) continue;
      const bool at_min = it.target <= it.min_main, at_max = it.target >= it.max_main;
      // Only the items on the side that caused the larger error are frozen, and the rest share
      // again. Three items of basis 0 and grow 1 in 300 want 100 each; if one has a maximum of 50
      // the violation is -50, that one freezes, and the next round gives the others 125 each.
      if (violation == 0 || (violation > 0 && at_min) || (violation < 0 && at_max)) {
        it.frozen = true;
      } else {
        done = false;
      }
    }
    return !done;
  }

  // Cross sizes: each item measured at its main size, lines as tall as their tallest item (a single line
  // fills a definite container), then stretched items fill their line.
  void size_cross() {
    line_cross_.assign(lines_.size(), 0);
    for (std::size_t l = 0; l < lines_.size(); ++l) {
      for (std::size_t i = lines_[l].first; i < lines_[l].second; ++i) {
        Item& it = items_[i];
        Sizing s = sizing();
        if (row_) {
          s.known_w = it.target;
          // With wrapping the container's cross size is not the line's, so the item is measured
          // unstretched here and stretched below once its line is known.
          if (it.stretch && definite(inner_cross_) && !st_.wrap) s.known_h = stretched(it);
        } else {
          s.known_h = it.target;
          if (it.stretch && definite(inner_cross_)) {
            s.known_w = stretched(it);
          } else {
            s.avail_w = cross_room(it);
          }
        }
        QSizeF m = engine_.measure(*it.e, s, look_);
        it.cross = static_cast<float>(row_ ? m.height() : m.width());
        line_cross_[l] = std::max(line_cross_[l], it.outer_cross());
      }
    }
    // Replaces the tallest item's size even when that is larger, so alignment works against the
    // container and not against overflowing content.
    if (lines_.size() == 1 && definite(inner_cross_)) line_cross_[0] = inner_cross_;
    for (std::size_t l = 0; l < lines_.size(); ++l) {
      for (std::size_t i = lines_[l].first; i < lines_[l].second; ++i) {
        Item& it = items_[i];
        if (it.stretch) it.cross = clampf(nonneg(line_cross_[l] - it.cs - it.ce), it.min_cross, it.max_cross);
      }
    }
  }

  // Placement: justify along each line, align across it, and arrange every item at its box.
  void place(QPointF origin) {
    const QSizeF pct(inner_w_, inner_h_);
    float line_pos = 0;
    for (std::size_t l = 0; l < lines_.size(); ++l) {
      auto [a, b] = lines_[l];
      float sum = 0;
      for (std::size_t i = a; i < b; ++i) sum += items_[i].outer_main();
      const std::size_t n = b - a;
      // Negative when the items do not fit: centring then overflows on both sides and Justify::End
      // at the start, while SpaceBetween adds nothing.
      const float free = main_size_ - sum - gap_main_ * static_cast<float>(n > 0 ? n - 1 : 0);
      float pos = 0, between = gap_main_;
      switch (st_.justify) {
        case Justify::Start: break;
        case Justify::Center: pos = free / 2; break;
        case Justify::End: pos = free; break;
        case Justify::SpaceBetween:
          // Comes on top of the gap: 40 free among three items with a gap of 10 puts 30 between
          // neighbours.
          if (n > 1 && free > 0) between += free / static_cast<float>(n - 1);
          break;
      }
      for (std::size_t i = a; i < b; ++i) {
        Item& it = items_[i];
        Align align = it.e->style().align_self.value_or(st_.align_items);
        float free_cross = line_cross_[l] - it.outer_cross();
        float cpos = align == Align::Center ? free_cross / 2 : align == Align::End ? free_cross : 0;
        float main_at = pos + it.ms;
        float cross_at = line_pos + cpos + it.cs;
        QRectF r = row_ ? QRectF(origin.x() + main_at, origin.y() + cross_at, it.target, it.cross)
                        : QRectF(origin.x() + cross_at, origin.y() + main_at, it.cross, it.target);
        engine_.arrange(*it.e, r, look_, pct);
        pos += it.outer_main() + between;
      }
      line_pos += line_cross_[l] + gap_cross_;
    }
  }

  QSizeF used_size() const {
    float cross_total = 0;
    for (std::size_t l = 0; l < lines_.size(); ++l) cross_total += line_cross_[l] + (l > 0 ? gap_cross_ : 0);
    // With a fixed main size this reports what the items really take, which may be more than the
    // container; a column scroller finds its overflow from that.
    const float used_main = std::max(widest_line(), definite(inner_main_) ? 0.0f : main_size_);
    return row_ ? QSizeF(used_main, cross_total) : QSizeF(cross_total, used_main);
  }

  Engine& engine_;
  Element& e_;
  const Style& st_;
  const TextLook& look_;
  const bool row_;
  const float inner_w_, inner_h_, inner_main_, inner_cross_, avail_main_, avail_cross_, gap_main_, gap_cross_;
  std::vector<Item> items_;
  std::vector<Line> lines_;
  float main_size_ = 0;
  std::vector<float> line_cross_;
};

QSizeF Engine::flow_flex(Element& e, const TextLook& look, float inner_w, float inner_h, float avail_w, float avail_h,
                         bool place, QPointF origin) {
  // A new FlexFlow for every pass, so nothing carries over from measuring to placing except the
  // sizes remembered on the elements.
  return FlexFlow(*this, e, look, inner_w, inner_h, avail_w, avail_h).run(place, origin);
}

// Places a child against box after the flow is done, without any effect on its siblings or on the
// content size.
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
  // Two opposite insets fix an automatic size: left 10 and right 20 in a box 300 wide give 270.
  if (cs.width.is_auto() && l && r) s.known_w = s.avail_w;
  if (cs.height.is_auto() && t && b) s.known_h = s.avail_h;
  QSizeF size = measure(c, s, look);
  // Left wins over right, as top does over bottom below. With neither, the child sits at the box's
  // own edge, not where the flow would have put it.
  float x = l ? *l + ml : r ? cw - *r - mr - static_cast<float>(size.width()) : ml;
  float y = t ? *t + mt : b ? ch - *b - mb - static_cast<float>(size.height()) : mt;
  arrange(c, QRectF(box.x() + x, box.y() + y, size.width(), size.height()), look, box.size());
}

// Ends a box of lines `line` high at its last whole one: lines start at the content's top and show down to
// the bottom of the padding, `room` high. Returns how much it took off (nothing when the box holds less than
// a line).
float end_at_whole_line(Element& e, QRectF& rect, float room, float line) {
  // With room of 107 and lines of 20, five lines fit and 7 come off. The slack turns room of 59.99
  // into three lines rather than two.
  const float cut = room - std::floor(room / line + kLineSlack) * line;
  // Leaves a box alone when the cut is only rounding, or when no whole line would remain.
  if (cut <= kScrollSlackPx || room - cut < line) return 0;
  rect.setHeight(rect.height() - cut);
  // arrange() has stored the rectangle already, so the stored copy has to follow the shortened
  // one.
  e.laid.rect = rect;
  return cut;
}

void Engine::arrange(Element& e, QRectF rect, const TextLook& inherited, QSizeF pct) {
  const Style& st = e.style();
  if (st.position == Position::Relative) {
    float pw = static_cast<float>(pct.width()), ph = static_cast<float>(pct.height());
    auto l = st.inset.left.resolve(pw), r = st.inset.right.resolve(pw);
    auto t = st.inset.top.resolve(ph), b = st.inset.bottom.resolve(ph);
    // Done before the rectangle is stored and the inner box derived, so the children move along
    // while the siblings keep their places.
    rect.translate(l ? *l : r ? -*r : 0, t ? *t : b ? -*b : 0);
  }
  e.laid.rect = rect;
  const TextLook look = inherited.with(st.text);
  e.laid.line_px = look.line_px();
  const Frame fr = frame_of(st, static_cast<float>(pct.width()));
  QRectF inner(rect.x() + fr.left, rect.y() + fr.top, nonneg(static_cast<float>(rect.width()) - fr.w()),
               nonneg(static_cast<float>(rect.height()) - fr.h()));
  switch (e.kind()) {
    case Element::Kind::Text:
      // Fetched at the final width, which stretching or flexing may have made different from the
      // one measured.
      e.laid.text = text_.get(e.text(), e.runs(), look, static_cast<float>(inner.width()));
      break;
    case Element::Kind::Box: {
      float iw = static_cast<float>(inner.width()), ih = static_cast<float>(inner.height());
      const bool scroller = st.overflow_y == Overflow::Scroll;
      const float bottom_pad = st.padding.bottom.resolve_or(static_cast<float>(pct.width()), 0);
      // How far a scroller's content (of height c) reaches past the bottom of its box's padding.
      auto overflow = [&](double c) { return static_cast<float>(c) - ih; };
      const float line = look.line_px();
      // A box whose rows scroll themselves (a virtual list's) ends at its last whole line at whatever height
      // it was given.
      if (!scroller && st.whole_lines && line > 0) ih -= end_at_whole_line(e, rect, ih + bottom_pad, line);
      // A trial run without placing: only when the content overflows is the width for the thumb
      // given up, and the children are then placed once, at the narrower width.
      if (scroller && st.scroll_thumb_room &&
          overflow(content(e, look, iw, ih, iw, ih, false, {}).height()) >= kScrollSlackPx) {
        iw = nonneg(iw - kScrollThumbRoomPx);
      }
      QSizeF c = content(e, look, iw, ih, iw, ih, true, inner.topLeft());
      // Waits for the placed content, as a scroller that fits is not cut. Shortening from the
      // bottom leaves the children valid, and the smaller ih counts in the range: content of 300
      // in 107 cut to 100 scrolls by 200, not 193.
      if (scroller && st.whole_lines && line > 0 && overflow(c.height()) >= kScrollSlackPx) {
        ih -= end_at_whole_line(e, rect, ih + bottom_pad, line);
      }
      // Taken after any cut, so that children pinned to the bottom follow the shortened box.
      QRectF padding_box(rect.x() + st.border_width.left, rect.y() + st.border_width.top,
                         nonneg(static_cast<float>(rect.width()) - st.border_width.left - st.border_width.right),
                         nonneg(static_cast<float>(rect.height()) - st.border_width.top - st.border_width.bottom));
      for (auto& c2 : e.kids()) {
        if (!c2.style().hidden && c2.style().position == Position::Absolute) {
          place_absolute(c2, look, c2.style().cover_border_box ? rect : padding_box);
        }
      }
      if (scroller) {
        float max = nonneg(overflow(c.height()));
        // Items shrunk to fit add up to the box give or take a float's error: nothing to scroll there.
        if (max < kScrollSlackPx) max = 0;
        e.laid.scroll_max = max;
        float offset = 0;
        // Only an element with an id keeps an offset between layouts; others always start at the
        // top.
        if (!e.id_text().empty()) {
          auto it = scroll_.find(e.id_text());
          if (it != scroll_.end()) {
            offset = clampf(it->second, 0, max);
            // Written back so that an offset left over from longer content does not linger beyond
            // the new end.
            it->second = offset;
          }
        }
        // The offset kept is the one asked for, so that small steps (a touchpad's) add up to a line.
        if (st.whole_lines && line > 0 && offset < max) offset = std::min(max, std::round(offset / line) * line);
        // This is the offset in use, which may differ from the stored one: with lines of 20 a
        // stored 27 shows at 20 and 31 at 40. The very end is not rounded, so the last line can be
        // reached.
        e.laid.scroll_offset = offset;
        if (offset != 0) {
          // What covers the scroller's own box (the robot map's canvas) stays with the box.
          for (auto& c2 : e.kids()) {
            // Children were placed as if unscrolled and are moved here, before their extents are
            // gathered below.
            if (!c2.style().cover_border_box) shift(c2, QPointF(0, -offset));
          }
        }
      }
      break;
    }
    default: break;
  }
  // What this element and its descendants may cover, for culling and hit testing.
  QRectF extent = rect;
  for (const auto& s : st.shadows) {
    extent |= rect.translated(s.offset).adjusted(-s.blur - s.spread, -s.blur - s.spread, s.blur + s.spread,
                                                 s.blur + s.spread);
  }
  // Clipping in either direction is enough to keep the children from widening the extent.
  if (st.overflow_x == Overflow::Visible && st.overflow_y == Overflow::Visible) {
    for (const auto& c : e.kids()) {
      if (!c.style().hidden) extent |= c.laid.extent;
    }
  }
  e.laid.extent = extent;
}

// Hides what shows only with another element whose top is out of view. The top counts as in view while
// its first line lies inside every scroller around it and the window, and nothing drawn after the element
// (an overlay such as the switcher) lies over it.
class Gates {
 public:
  // Covers are checked only after the whole walk, since what lies over a target is drawn later
  // than the target itself.
  void apply(Element& root, const QRectF& window) {
    find_targets(root);
    if (top_in_view_.empty()) return;
    look(root, window);
    for (auto& [id, target] : top_in_view_) {
      for (const Cover& c : covers_) {
        // Orders up to target.last belong to what was drawn before the target, or to the target
        // and its contents, which do not hide it.
        if (c.order > target.last && !common(c.rect, target.top_line).isEmpty()) target.in_view = false;
      }
    }
    hide(root);
  }

 private:
  struct Target {
    // Stays false when look() never meets the id, so an element tied to a missing or hidden one is
    // hidden too.
    bool in_view = false;
    QRectF top_line;        // the first line of the element, as much of it as its scrollers show
    std::size_t last = 0;   // the order of the last element inside it
  };
  struct Cover {
    QRectF rect;
    std::size_t order;
  };

  void find_targets(const Element& e) {
    if (e.style().hidden) return;
    if (!e.style().shown_with.empty()) top_in_view_.emplace(e.style().shown_with, Target{});
    for (const auto& c : e.kids()) find_targets(c);
  }
  // Elements in the order they are drawn: each target's view, and what each element that draws covers.
  void look(const Element& e, const QRectF& clip) {
    if (e.style().hidden) return;
    const QRectF& r = e.laid.rect;
    ++order_;
    Target* target = nullptr;
    if (!e.id_text().empty()) {
      // Elements sharing one shown_with id share one Target, filled in when the walk reaches that
      // id.
      if (auto it = top_in_view_.find(e.id_text()); it != top_in_view_.end()) {
        target = &it->second;
        target->in_view = r.top() >= clip.top() - kSlackPx && r.top() < clip.bottom() && r.left() < clip.right() &&
                          r.right() > clip.left();
        // Without a line height, the whole height of the element has to be free of covers.
        const float line = e.laid.line_px > 0 ? e.laid.line_px : static_cast<float>(r.height());
        target->top_line = common(QRectF(r.left(), r.top(), r.width(), std::min<qreal>(line, r.height())), clip);
      }
    }
    if (paints(e)) {
      // Uses the box cut to its scrollers, not the extent, so a shadow alone does not count as
      // covering something.
      const QRectF shown = common(r, clip);
      if (!shown.isEmpty()) covers_.push_back({shown, order_});
    }
    const QRectF inner = clip_inside(e, clip);
    for (const auto& c : e.kids()) look(c, inner);
    // Set after the children, when order_ has reached the last element inside this one.
    if (target) target->last = order_;
  }
  void hide(Element& e) {
    if (e.style().hidden) return;
    if (!e.style().shown_with.empty() && !top_in_view_[e.style().shown_with].in_view) {
      // Runs after layout, so the space stays reserved and the neighbours do not move. The flag is
      // set in the element's own style and nothing here clears it again.
      e.style().hidden = true;
      return;
    }
    for (auto& c : e.kids()) hide(c);
  }

  static constexpr float kSlackPx = 0.5f;  // sums of floats miss an edge by a hair
  std::unordered_map<std::string, Target> top_in_view_;
  std::vector<Cover> covers_;
  std::size_t order_ = 0;
};

}  // namespace

TextLook default_text_look() { return TextLook{}; }

// Whether the element itself draws anything, its children aside. Gates uses it to keep plain
// containers from counting as covers.
bool paints(const Element& e) {
  const Style& st = e.style();
  if (st.background && st.background->alpha() > 0) return true;
  if (!st.shadows.empty()) return true;
  const auto& bw = st.border_width;
  if (bw.top > 0 || bw.right > 0 || bw.bottom > 0 || bw.left > 0) return true;
  switch (e.kind()) {
    case Element::Kind::Text: return !e.text().empty();
    case Element::Kind::Image:
    case Element::Kind::Svg: return true;
    case Element::Kind::Canvas: return static_cast<bool>(e.painter());
    case Element::Kind::Box: return false;
  }
  return false;
}

// Rectangles are stored in the tree's coordinates and not relative to the parent, so moving an
// element means moving everything below it, the extents included.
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
  // A root of automatic width fills the window, while its height, unless stated, follows its
  // content.
  if (root.style().width.is_auto()) s.known_w = ww;
  QSizeF size = engine.measure(root, s, base);
  engine.arrange(root, QRectF(QPointF(0, 0), size), base, QSizeF(ww, wh));
  // Comes last because it needs the rectangles after scrolling has shifted them.
  Gates().apply(root, QRectF(0, 0, ww, wh));
}

}  // namespace parvisel::ui
