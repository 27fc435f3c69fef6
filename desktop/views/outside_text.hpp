#pragma once
// Texts from outside (the agent, the service, folder names) drawn as the owner must read them: every
// invisible character as a visible escape, set apart in bold and the danger colour from the same
// characters typed literally. Built on the main thread inside a frame.
#include <QColor>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/ui/element.hpp"

namespace parvisel::text {
struct EscapedHead;
}  // namespace parvisel::text

namespace parvisel::views {

// How much of one text from outside a view lays out, counted as shown, escapes and all: laying a text out
// costs the window time in its length, and the agent chooses the length. A longer text shows its head and
// "… (N more bytes not shown)" with the bytes of it left out. A few dozen lines of a paragraph, and on one
// line more than any window is wide.
inline constexpr std::size_t kShownBytes = 2048;
// No cut: for a text bounded before it comes here (a message body shows its head, or its pieces).
inline constexpr std::size_t kWholeText = std::string::npos;

class OutsideText {
 public:
  explicit OutsideText(QColor escape_colour) : escape_colour_(escape_colour) {}

  // Our own words, as written.
  OutsideText& plain(std::string_view words);
  // A text from outside, escaped.
  OutsideText& outside(std::string_view raw, std::size_t max_bytes = kShownBytes);
  // A text from outside laid out over lines (a message body), escaped but for its line feeds and tabs.
  OutsideText& lines(std::string_view raw, std::size_t max_bytes = kShownBytes);
  // A text from outside set as paragraphs (a question), escaped but for its line feeds.
  OutsideText& paragraphs(std::string_view raw, std::size_t max_bytes = kShownBytes);

  const std::string& text() const { return text_; }
  const std::vector<ui::TextRun>& runs() const { return runs_; }
  // One wrapping text element; the builder is left empty.
  ui::Element element();

 private:
  OutsideText& add(const text::EscapedHead& head);

  QColor escape_colour_;
  std::string text_;
  std::vector<ui::TextRun> runs_;
};

// A text from outside as one wrapping text element.
ui::Element outside_text(std::string_view raw, QColor escape_colour, std::size_t max_bytes = kShownBytes);
// A name from outside among our own words (a button's label names the agent): escaped and cut as
// OutsideText::outside does, as words of the label, its escapes not set apart.
std::string outside_words(std::string_view raw);

}  // namespace parvisel::views
