#include "desktop/views/outside_text.hpp"

#include "core/util/text.hpp"

namespace parvisel::views {

OutsideText& OutsideText::plain(std::string_view words) {
  text_ += words;
  return *this;
}

OutsideText& OutsideText::outside(std::string_view raw) { return add(text::escape_invisible(raw)); }

OutsideText& OutsideText::lines(std::string_view raw) { return add(text::escape_invisible(raw, text::Layout::Lines)); }

OutsideText& OutsideText::add(const text::Escaped& shown) {
  const std::size_t base = text_.size();
  text_ += shown.text;
  for (const auto& [begin, end] : shown.escapes) {
    runs_.push_back(ui::TextRun{base + begin, base + end, 700, escape_colour_});
  }
  return *this;
}

ui::Element OutsideText::element() {
  if (runs_.empty()) return ui::text(std::move(text_));
  return ui::styled_text(std::move(text_), std::move(runs_));
}

ui::Element outside_text(std::string_view raw, QColor escape_colour) {
  return OutsideText(escape_colour).outside(raw).element();
}

}  // namespace parvisel::views
