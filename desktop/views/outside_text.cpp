/*
 * Builds one line or block of text from the program's own words and from outside strings, whose
 * invisible characters are escaped and coloured. The adding calls chain and append to the same
 * text and runs; element() comes last, since it moves both out.
 */
#include "desktop/views/outside_text.hpp"

#include "core/util/text.hpp"

namespace parvisel::views {

// Appended as it is, without escaping, so outside strings must not come through here.
OutsideText& OutsideText::plain(std::string_view words) {
  text_ += words;
  return *this;
}

OutsideText& OutsideText::outside(std::string_view raw, std::size_t max_bytes) {
  return add(text::escape_invisible_head(raw, max_bytes));
}

OutsideText& OutsideText::lines(std::string_view raw, std::size_t max_bytes) {
  return add(text::escape_invisible_head(raw, max_bytes, text::Layout::Lines));
}

OutsideText& OutsideText::paragraphs(std::string_view raw, std::size_t max_bytes) {
  return add(text::escape_invisible_head(raw, max_bytes, text::Layout::Paragraphs));
}

// Escape offsets count from the head's start, so they shift by the text already held: after "Opens
// " an escape at [0, 8) becomes [6, 14).
OutsideText& OutsideText::add(const text::EscapedHead& head) {
  const std::size_t base = text_.size();
  text_ += head.shown.text;
  for (const auto& [begin, end] : head.shown.escapes) {
    // Escapes side by side are one run: a text of nothing but controls lays out as one stretch.
    if (!runs_.empty() && runs_.back().end == base + begin) {
      runs_.back().end = base + end;
    } else {
      runs_.push_back(ui::TextRun{base + begin, base + end, 700, escape_colour_});
    }
  }
  if (head.left_out > 0) plain(text::left_out_note(head.left_out));
  return *this;
}

ui::Element OutsideText::element() {
  if (runs_.empty()) return ui::text(std::move(text_));
  return ui::styled_text(std::move(text_), std::move(runs_));
}

ui::Element outside_text(std::string_view raw, QColor escape_colour, std::size_t max_bytes) {
  return OutsideText(escape_colour).outside(raw, max_bytes).element();
}

// Only the text is taken, so the colour never shows.
std::string outside_words(std::string_view raw) { return OutsideText(QColor()).outside(raw).text(); }

}  // namespace parvisel::views
