#pragma once
// The style vocabulary of elements: lengths, edges, flex settings, box decoration and inherited text.
#include <QColor>
#include <QPointF>
#include <QString>
#include <QStringList>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace parvisel::ui {

// The window's root text size: the unit of every rem length.
inline constexpr float kRootTextPx = 15.0f;
// A scroller's thumb: this wide, this far inside the right edge of its box.
inline constexpr float kScrollThumbWidthPx = 6.0f;
inline constexpr float kScrollThumbInsetPx = 2.0f;
// The strip along a scroller's right edge that its thumb is drawn in.
inline constexpr float kScrollThumbRoomPx = kScrollThumbWidthPx + 2 * kScrollThumbInsetPx;
inline constexpr float kInf = std::numeric_limits<float>::infinity();

struct Length {
  enum class Unit : std::uint8_t { Auto, Px, Rem, Percent };
  Unit unit = Unit::Auto;
  float value = 0;

  constexpr bool is_auto() const { return unit == Unit::Auto; }
  // Logical pixels; a percentage needs a definite basis, otherwise the length counts as auto.
  std::optional<float> resolve(float basis) const {
    switch (unit) {
      case Unit::Auto: return std::nullopt;
      case Unit::Px: return value;
      case Unit::Rem: return value * kRootTextPx;
      case Unit::Percent:
        if (std::isnan(basis) || std::isinf(basis)) return std::nullopt;
        return value / 100.0f * basis;
    }
    return std::nullopt;
  }
  float resolve_or(float basis, float fallback) const { return resolve(basis).value_or(fallback); }
};

constexpr Length px(float v) { return {Length::Unit::Px, v}; }
constexpr Length rem(float v) { return {Length::Unit::Rem, v}; }
constexpr Length percent(float v) { return {Length::Unit::Percent, v}; }
constexpr Length auto_length() { return {}; }

template <class T>
struct Edges {
  T top{}, right{}, bottom{}, left{};
  static constexpr Edges all(T v) { return {v, v, v, v}; }
};

enum class Display : std::uint8_t { Block, Flex };
enum class Direction : std::uint8_t { Row, Column };
enum class Align : std::uint8_t { Start, Center, End, Stretch };
enum class Justify : std::uint8_t { Start, Center, End, SpaceBetween };
enum class Position : std::uint8_t { Relative, Absolute };
enum class Overflow : std::uint8_t { Visible, Hidden, Scroll };
enum class Cursor : std::uint8_t { Default, Pointer, Text, ResizeColumn, NotAllowed };
enum class WhiteSpace : std::uint8_t { Normal, Nowrap };
enum class TextOverflow : std::uint8_t { Clip, Ellipsis };
enum class TextAlign : std::uint8_t { Left, Center, Right };
enum class ObjectFit : std::uint8_t { Fill, Contain, Cover };

struct BoxShadow {
  QPointF offset;
  float blur = 0;
  float spread = 0;
  QColor color;
};

// Colours that replace the element's own while the pointer is over it (or files are dragged over it).
struct Ring {
  float width = 0;  // px
  QColor color;
};

struct Overrides {
  std::optional<QColor> background;
  std::optional<QColor> border_color;
  std::optional<QColor> text_color;
  std::optional<Ring> ring;  // drawn just inside the edge over the children; takes no room
};

// Text properties; unset ones are taken from the parent.
struct TextStyle {
  std::optional<QColor> color;
  std::optional<Length> size;
  std::optional<int> weight;       // 100..900
  std::optional<bool> italic;
  std::optional<QString> family;
  std::optional<QStringList> fallbacks;
  std::optional<float> line_height;     // a factor of the text size
  std::optional<float> line_height_px;  // or an absolute height
  std::optional<TextAlign> align;
  std::optional<WhiteSpace> white_space;
  std::optional<TextOverflow> overflow;
};

struct Style {
  Display display = Display::Block;
  Direction direction = Direction::Row;
  bool wrap = false;
  Justify justify = Justify::Start;
  Align align_items = Align::Stretch;
  std::optional<Align> align_self;
  float grow = 0;
  float shrink = 1;
  Length basis;
  Length gap_x, gap_y;

  Length width, height, min_width, min_height, max_width, max_height;
  // The minimum height holds only up to the content's own height: a short content is never padded out.
  bool min_height_within_content = false;
  // As an item of a column, shrinks down to what its content can give up (a column's items each at their
  // own minimum) instead of stopping at its natural height. A scroller with it keeps room for its largest
  // item at that item's minimum (each can be scrolled into view whole), but never more than its container.
  bool min_height_from_items = false;
  Edges<Length> padding{px(0), px(0), px(0), px(0)};
  Edges<Length> margin{px(0), px(0), px(0), px(0)};
  Position position = Position::Relative;
  Edges<Length> inset;  // auto unless set
  bool cover_border_box = false;  // absolute over the parent's whole border box (not its padding box)
  Overflow overflow_x = Overflow::Visible;
  Overflow overflow_y = Overflow::Visible;
  bool hidden = false;
  // A vertical scroller whose content overflows lays it out clear of the strip its thumb is drawn in.
  bool scroll_thumb_room = false;
  // A vertical scroller of lines of text: while its content overflows, it shows a whole number of its lines
  // (its box ends at the last whole one, the rest of the room it was given left empty below it) and its
  // offset rests on a line, so no line it shows is cut. A box that is no scroller (one whose rows scroll
  // themselves, as a virtual list's of lines do) always ends at its last whole line.
  bool whole_lines = false;
  // Id of the element whose top must be in view (inside every scroller around it and the window) for this
  // one to show; otherwise it is hidden after layout: neither painted, hit nor reported.
  std::string shown_with;

  std::optional<QColor> background;
  Edges<float> border_width;  // px
  Edges<std::optional<QColor>> border_color;
  Length radius = px(0);      // 9999 px makes a pill or a circle
  std::vector<BoxShadow> shadows;
  float opacity = 1.0f;
  std::optional<Cursor> cursor;
  std::optional<Overrides> hover;
  std::optional<Overrides> drag_over;
  ObjectFit fit = ObjectFit::Cover;

  TextStyle text;
};

}  // namespace parvisel::ui
