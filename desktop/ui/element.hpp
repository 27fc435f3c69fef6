#pragma once
// The element tree the views build on every frame: boxes, text, images, SVG icons and canvases, with a
// chaining builder API (div().flex_row().gap(rem(0.75)).child(...)).
#include <QImage>
#include <QPainter>
#include <QRectF>

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/ui/events.hpp"
#include "desktop/ui/style.hpp"

namespace parvisel::ui {

struct TextBlock;
class FocusHandle;
struct Attachments;  // focus.hpp: focus handle, key context, actions, key handlers, hosted input

// Weight and colour over a byte range of a text element.
struct TextRun {
  std::size_t start = 0;
  std::size_t end = 0;
  std::optional<int> weight;
  std::optional<QColor> color;
};

// A picture from a file (decoded off the main thread at the size drawn) or an already decoded one.
struct ImageSource {
  std::filesystem::path path;
  QImage image;
  bool from_file() const { return image.isNull(); }
};

template <class E>
using Handler = std::function<void(const E&, EventContext&)>;

struct Handlers {
  std::vector<std::pair<MouseButton, Handler<MouseDownEvent>>> mouse_down;
  std::vector<std::pair<MouseButton, Handler<MouseUpEvent>>> mouse_up;
  std::vector<Handler<MouseMoveEvent>> mouse_move;
  std::vector<Handler<ClickEvent>> click;
  std::vector<Handler<WheelEvent>> wheel;
  std::vector<Handler<DropEvent>> drop;
};

// What layout leaves on an element for painting, bounds hooks and hit testing.
struct Laid {
  QRectF rect;    // border box in window coordinates
  QRectF extent;  // rect united with every visible descendant's extent
  float scroll_max = 0;  // how far a vertical scroller can move
  float scroll_offset = 0;  // and how far it has moved
  float line_px = 0;  // the height of a line of the element's text: what a wheel line scrolls
  std::shared_ptr<const TextBlock> text;
  // A few measurements of this frame, keyed by the constraints they were taken under.
  struct Measure {
    float known_w, known_h, avail_w, avail_h, pct_w, pct_h;
    QSizeF size;
  };
  std::array<Measure, 4> measures;
  std::uint8_t measure_count = 0;
  std::uint8_t measure_next = 0;
};

class Element {
 public:
  enum class Kind : std::uint8_t { Box, Text, Image, Svg, Canvas };

  Element() = default;
  explicit Element(Kind kind) : kind_(kind) {}
  Element(const Element&) = default;
  Element(Element&&) noexcept = default;
  Element& operator=(const Element&) = default;
  // Safe against itself, so that e = std::move(e).bg(c) keeps e whole.
  Element& operator=(Element&& other) noexcept;

  // The builders stay one per line: they read as a table.
  // clang-format off
  // Identity: a name, or a name and an index whose text is "name-index".
  Element&& id(std::string_view name) && { id_.assign(name); return std::move(*this); }
  Element&& id(std::string_view name, std::uint64_t index) && {
    id_.assign(name);
    id_ += '-';
    id_ += std::to_string(index);
    return std::move(*this);
  }
  const std::string& id_text() const { return id_; }
  Kind kind() const { return kind_; }

  // Children.
  Element&& child(Element e) && { children_.push_back(std::move(e)); return std::move(*this); }
  Element&& child(std::string text) &&;
  Element&& children(std::vector<Element> list) && {
    for (auto& e : list) children_.push_back(std::move(e));
    return std::move(*this);
  }
  void add_child(Element e) { children_.push_back(std::move(e)); }
  // Applies f (Element -> Element) only when the condition holds.
  template <class F>
  Element&& when(bool condition, F&& f) && {
    if (condition) {
      Element changed = std::forward<F>(f)(std::move(*this));
      *this = std::move(changed);
    }
    return std::move(*this);
  }
  std::vector<Element>& kids() { return children_; }
  const std::vector<Element>& kids() const { return children_; }

  // Layout.
  Element&& flex() && { style_.display = Display::Flex; return std::move(*this); }
  Element&& flex_row() && { style_.display = Display::Flex; style_.direction = Direction::Row; return std::move(*this); }
  Element&& flex_col() && { style_.display = Display::Flex; style_.direction = Direction::Column; return std::move(*this); }
  Element&& flex_wrap() && { style_.wrap = true; return std::move(*this); }
  Element&& block() && { style_.display = Display::Block; return std::move(*this); }
  Element&& items(Align a) && { style_.align_items = a; return std::move(*this); }
  Element&& items_center() && { style_.align_items = Align::Center; return std::move(*this); }
  Element&& self_align(Align a) && { style_.align_self = a; return std::move(*this); }
  Element&& justify(Justify j) && { style_.justify = j; return std::move(*this); }
  Element&& justify_center() && { style_.justify = Justify::Center; return std::move(*this); }
  Element&& justify_between() && { style_.justify = Justify::SpaceBetween; return std::move(*this); }
  Element&& justify_end() && { style_.justify = Justify::End; return std::move(*this); }
  Element&& grow(float g = 1) && { style_.grow = g; return std::move(*this); }
  Element&& shrink(float s = 1) && { style_.shrink = s; return std::move(*this); }
  Element&& basis(Length b) && { style_.basis = b; return std::move(*this); }
  // Grows and shrinks equally with its siblings from a zero basis.
  Element&& flex_1() && { style_.grow = 1; style_.shrink = 1; style_.basis = percent(0); return std::move(*this); }
  // Neither grows nor shrinks; basis auto.
  Element&& flex_none() && { style_.grow = 0; style_.shrink = 0; style_.basis = auto_length(); return std::move(*this); }
  Element&& gap(Length g) && { style_.gap_x = g; style_.gap_y = g; return std::move(*this); }
  Element&& gap_x(Length g) && { style_.gap_x = g; return std::move(*this); }
  Element&& gap_y(Length g) && { style_.gap_y = g; return std::move(*this); }
  Element&& w(Length v) && { style_.width = v; return std::move(*this); }
  Element&& h(Length v) && { style_.height = v; return std::move(*this); }
  Element&& size(Length v) && { style_.width = v; style_.height = v; return std::move(*this); }
  Element&& min_w(Length v) && { style_.min_width = v; return std::move(*this); }
  Element&& min_h(Length v) && { style_.min_height = v; return std::move(*this); }
  Element&& max_w(Length v) && { style_.max_width = v; return std::move(*this); }
  Element&& max_h(Length v) && { style_.max_height = v; return std::move(*this); }
  // At least v high, unless its content is lower.
  Element&& min_h_within_content(Length v) && { style_.min_height = v; style_.min_height_within_content = true; return std::move(*this); }
  // In a column, shrinks as far as its own items can (see Style::min_height_from_items).
  Element&& min_h_from_items() && { style_.min_height_from_items = true; return std::move(*this); }
  Element&& padding(Length v) && { style_.padding = Edges<Length>::all(v); return std::move(*this); }
  Element&& padding_x(Length v) && { style_.padding.left = style_.padding.right = v; return std::move(*this); }
  Element&& padding_y(Length v) && { style_.padding.top = style_.padding.bottom = v; return std::move(*this); }
  Element&& padding_top(Length v) && { style_.padding.top = v; return std::move(*this); }
  Element&& padding_bottom(Length v) && { style_.padding.bottom = v; return std::move(*this); }
  Element&& padding_left(Length v) && { style_.padding.left = v; return std::move(*this); }
  Element&& padding_right(Length v) && { style_.padding.right = v; return std::move(*this); }
  Element&& margin(Length v) && { style_.margin = Edges<Length>::all(v); return std::move(*this); }
  Element&& margin_x(Length v) && { style_.margin.left = style_.margin.right = v; return std::move(*this); }
  Element&& margin_y(Length v) && { style_.margin.top = style_.margin.bottom = v; return std::move(*this); }
  Element&& margin_top(Length v) && { style_.margin.top = v; return std::move(*this); }
  Element&& margin_bottom(Length v) && { style_.margin.bottom = v; return std::move(*this); }
  Element&& margin_left(Length v) && { style_.margin.left = v; return std::move(*this); }
  Element&& margin_right(Length v) && { style_.margin.right = v; return std::move(*this); }
  Element&& relative() && { style_.position = Position::Relative; return std::move(*this); }
  Element&& absolute() && { style_.position = Position::Absolute; return std::move(*this); }
  Element&& top(Length v) && { style_.inset.top = v; return std::move(*this); }
  Element&& right(Length v) && { style_.inset.right = v; return std::move(*this); }
  Element&& bottom(Length v) && { style_.inset.bottom = v; return std::move(*this); }
  Element&& left(Length v) && { style_.inset.left = v; return std::move(*this); }
  Element&& inset(Length v) && { style_.inset = Edges<Length>::all(v); return std::move(*this); }
  // Absolutely placed over the whole border box of its parent.
  Element&& cover_parent() && {
    style_.position = Position::Absolute;
    style_.inset = Edges<Length>::all(px(0));
    style_.cover_border_box = true;
    return std::move(*this);
  }
  Element&& overflow_hidden() && { style_.overflow_x = style_.overflow_y = Overflow::Hidden; return std::move(*this); }
  // Scrolls vertically; the offset is kept by the element's id between frames.
  Element&& overflow_y_scroll() && { style_.overflow_x = Overflow::Hidden; style_.overflow_y = Overflow::Scroll; return std::move(*this); }
  // While it scrolls, its content keeps clear of its thumb (Style::scroll_thumb_room).
  Element&& scroll_thumb_room() && { style_.scroll_thumb_room = true; return std::move(*this); }
  // Scrolls by whole lines of its text, never showing one cut (Style::whole_lines).
  Element&& whole_lines() && { style_.whole_lines = true; return std::move(*this); }
  Element&& hidden(bool h = true) && { style_.hidden = h; return std::move(*this); }
  // Shows only while the top of the element with this id is in view.
  Element&& shown_with(std::string_view id) && { style_.shown_with.assign(id); return std::move(*this); }

  // Box decoration.
  Element&& bg(QColor c) && { style_.background = c; return std::move(*this); }
  Element&& border(float width) && { style_.border_width = Edges<float>::all(width); return std::move(*this); }
  Element&& border_top(float width) && { style_.border_width.top = width; return std::move(*this); }
  Element&& border_right(float width) && { style_.border_width.right = width; return std::move(*this); }
  Element&& border_bottom(float width) && { style_.border_width.bottom = width; return std::move(*this); }
  Element&& border_left(float width) && { style_.border_width.left = width; return std::move(*this); }
  Element&& border_color(QColor c) && { style_.border_color = Edges<std::optional<QColor>>::all(c); return std::move(*this); }
  Element&& border_colors(Edges<std::optional<QColor>> c) && { style_.border_color = c; return std::move(*this); }
  Element&& rounded(Length r) && { style_.radius = r; return std::move(*this); }
  Element&& rounded_full() && { style_.radius = px(9999); return std::move(*this); }
  Element&& shadow(std::vector<BoxShadow> s) && { style_.shadows = std::move(s); return std::move(*this); }
  Element&& opacity(float o) && { style_.opacity = o; return std::move(*this); }
  Element&& cursor(Cursor c) && { style_.cursor = c; return std::move(*this); }
  Element&& cursor_pointer() && { style_.cursor = Cursor::Pointer; return std::move(*this); }
  Element&& hover_bg(QColor c) && { hover().background = c; return std::move(*this); }
  Element&& hover_border_color(QColor c) && { hover().border_color = c; return std::move(*this); }
  Element&& hover_text_color(QColor c) && { hover().text_color = c; return std::move(*this); }
  Element&& drag_over_bg(QColor c) && { drag().background = c; return std::move(*this); }
  Element&& drag_over_border_color(QColor c) && { drag().border_color = c; return std::move(*this); }
  Element&& drag_over_ring(float width, QColor c) && { drag().ring = Ring{width, c}; return std::move(*this); }
  Element&& object_fit(ObjectFit f) && { style_.fit = f; return std::move(*this); }

  // Inherited text properties.
  Element&& text_color(QColor c) && { style_.text.color = c; return std::move(*this); }
  Element&& text_size(Length s) && { style_.text.size = s; return std::move(*this); }
  Element&& font_weight(int w) && { style_.text.weight = w; return std::move(*this); }
  Element&& italic(bool i = true) && { style_.text.italic = i; return std::move(*this); }
  Element&& font_family(QString f) && { style_.text.family = std::move(f); return std::move(*this); }
  Element&& font_fallbacks(QStringList f) && { style_.text.fallbacks = std::move(f); return std::move(*this); }
  Element&& line_height(float factor) && { style_.text.line_height = factor; style_.text.line_height_px.reset(); return std::move(*this); }
  Element&& line_height_px(float v) && { style_.text.line_height_px = v; style_.text.line_height.reset(); return std::move(*this); }
  Element&& text_align(TextAlign a) && { style_.text.align = a; return std::move(*this); }
  Element&& whitespace_nowrap() && { style_.text.white_space = WhiteSpace::Nowrap; return std::move(*this); }
  // One line, cut with "…" at the end when too long.
  Element&& text_ellipsis() && {
    style_.text.white_space = WhiteSpace::Nowrap;
    style_.text.overflow = TextOverflow::Ellipsis;
    return std::move(*this);
  }

  // Pointer handlers: run while the event bubbles, only when the pointer is inside this element.
  Element&& on_mouse_down(MouseButton b, Handler<MouseDownEvent> f) && { handlers().mouse_down.emplace_back(b, std::move(f)); return std::move(*this); }
  Element&& on_mouse_up(MouseButton b, Handler<MouseUpEvent> f) && { handlers().mouse_up.emplace_back(b, std::move(f)); return std::move(*this); }
  Element&& on_mouse_move(Handler<MouseMoveEvent> f) && { handlers().mouse_move.push_back(std::move(f)); return std::move(*this); }
  Element&& on_click(Handler<ClickEvent> f) && { handlers().click.push_back(std::move(f)); return std::move(*this); }
  Element&& on_scroll_wheel(Handler<WheelEvent> f) && { handlers().wheel.push_back(std::move(f)); return std::move(*this); }
  Element&& on_drop(Handler<DropEvent> f) && { handlers().drop.push_back(std::move(f)); return std::move(*this); }
  // clang-format on

  // Focus, key contexts and named actions (focus.hpp); an action handler returns whether it handled.
  Element&& track_focus(const FocusHandle& handle) &&;
  Element&& key_context(std::string name) &&;
  Element&& on_action(std::string name, std::function<void()> f) &&;
  Element&& on_key_down(Handler<KeyDownEvent> f) &&;
  const Attachments* attachments() const { return attachments_.get(); }
  Attachments& attach();

  Style& style() { return style_; }
  const Style& style() const { return style_; }
  const Handlers* handler_set() const { return handlers_.get(); }

  // Kind-specific content.
  const std::string& text() const { return text_; }
  const std::vector<TextRun>& runs() const { return runs_; }
  const std::shared_ptr<const ImageSource>& image() const { return image_; }
  std::string_view svg_key() const { return svg_key_; }
  std::string_view svg_text() const { return svg_text_; }
  const std::function<void(const QRectF&, const QRectF&)>& prepaint() const { return prepaint_; }
  const std::function<void(QPainter&, const QRectF&)>& painter() const { return paint_; }

  Laid laid;

 private:
  friend Element text(std::string);
  friend Element styled_text(std::string, std::vector<TextRun>);
  friend Element img(std::filesystem::path);
  friend Element img(QImage);
  friend Element svg(std::string_view, std::string_view);
  friend Element canvas(std::function<void(const QRectF&, const QRectF&)>,
                        std::function<void(QPainter&, const QRectF&)>);

  Overrides& hover() {
    if (!style_.hover) style_.hover.emplace();
    return *style_.hover;
  }
  Overrides& drag() {
    if (!style_.drag_over) style_.drag_over.emplace();
    return *style_.drag_over;
  }
  Handlers& handlers() {
    if (!handlers_) handlers_ = std::make_shared<Handlers>();
    return *handlers_;
  }

  Kind kind_ = Kind::Box;
  std::string id_;
  Style style_;
  std::vector<Element> children_;
  std::shared_ptr<Handlers> handlers_;
  std::shared_ptr<Attachments> attachments_;
  std::string text_;
  std::vector<TextRun> runs_;
  std::shared_ptr<const ImageSource> image_;
  std::string_view svg_key_;
  std::string_view svg_text_;
  std::function<void(const QRectF&, const QRectF&)> prepaint_;
  std::function<void(QPainter&, const QRectF&)> paint_;
};

// A plain box (block layout until flex() is set).
inline Element div() { return Element(Element::Kind::Box); }
// Text; its look comes from the enclosing elements' text properties.
Element text(std::string content);
// Text with weight and colour runs over byte ranges.
Element styled_text(std::string content, std::vector<TextRun> runs);
Element img(std::filesystem::path path);
Element img(QImage image);
// An SVG drawn in the element's text colour ("currentColor"); key and text must outlive the program's
// frames (the built-in icon table).
Element svg(std::string_view key, std::string_view svg_text);
// Draws nothing of its own; prepaint sees its bounds and its clip (window coordinates) after every layout:
// the clip is the window cut by every box around it that clips its content, where it may show. A canvas
// that covers its parent's border box shows where that box does. Paint may draw.
Element canvas(std::function<void(const QRectF& bounds, const QRectF& clip)> prepaint,
               std::function<void(QPainter&, const QRectF&)> paint = {});

inline Element&& Element::child(std::string content) && {
  children_.push_back(ui::text(std::move(content)));
  return std::move(*this);
}

// The first element in tree order whose id text is id (nullptr when none).
const Element* find(const Element& root, std::string_view id);

}  // namespace parvisel::ui
