#pragma once
// Text measurement and line layout, cached by (text, font, width, mode) across frames.
#include <QFont>
#include <QTextLayout>

#include <cstddef>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "desktop/ui/element.hpp"
#include "desktop/ui/style.hpp"

namespace parvisel::ui {

// The resolved, layout-relevant text properties at one place in the tree.
struct TextLook {
  QStringList families;  // family first, then the fallbacks
  float size_px = kRootTextPx;
  int weight = 400;
  bool italic = false;
  float line_height = 1.3f;               // factor, unless line_height_px is set
  std::optional<float> line_height_px;
  TextAlign align = TextAlign::Left;
  WhiteSpace white_space = WhiteSpace::Normal;
  TextOverflow overflow = TextOverflow::Clip;

  float line_px() const { return line_height_px.value_or(line_height * size_px); }
  // Applies an element's own text properties over the inherited ones.
  TextLook with(const TextStyle& own) const;
  QFont font() const;
  std::string key() const;  // identifies the font and the wrapping rules
};

// One laid-out text: its lines, positioned inside the element's content box.
struct TextBlock {
  QTextLayout layout;
  QSizeF size;         // widest line and total height
  float min_content = 0;  // widest word (the whole line when wrapping is off)
  bool elided = false;
  QFont font;
  // Other widths this block is laid out right for: [reuse_from, reuse_below).
  float reuse_from = 0, reuse_below = 0;
};

// Dots per inch that fonts are sized for, so that text size in logical pixels is exact on every device.
float font_dpi();

// Lays each text out once per set of line breaks: a text narrower than its box keeps its natural lines at
// every width, and one that wraps is laid out again only when a new width moves a line break.
class TextCache {
 public:
  // width: the box width the text is laid out in (kInf for its natural width).
  std::shared_ptr<const TextBlock> get(const std::string& text, const std::vector<TextRun>& runs, const TextLook& look,
                                       float width);
  // Distinct texts held.
  std::size_t size() const { return entries_.size(); }
  void clear() {
    entries_.clear();
    text_bytes_ = 0;
  }

 private:
  struct Entry {
    std::shared_ptr<const TextBlock> natural;
    std::vector<std::pair<float, std::shared_ptr<const TextBlock>>> widths;  // the last few, oldest first
  };
  std::unordered_map<std::string, Entry> entries_;
  std::size_t text_bytes_ = 0;  // of the texts held
};

TextCache& text_cache();

// What laying texts out cost, counted on the window's thread so tests can show it grows with the text
// and never with its square.
struct TextWork {
  std::size_t index_bytes = 0;  // bytes walked to place styled runs in the laid-out text
};
TextWork& text_work();

}  // namespace parvisel::ui
