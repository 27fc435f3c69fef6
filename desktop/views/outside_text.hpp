#pragma once
// Texts from outside (the agent, the service, folder names) drawn as the owner must read them: every
// invisible character as a visible escape, set apart in bold and the danger colour from the same
// characters typed literally. Built on the main thread inside a frame.
#include <QColor>

#include <string>
#include <string_view>
#include <vector>

#include "desktop/ui/element.hpp"

namespace parvisel::text {
struct Escaped;
}  // namespace parvisel::text

namespace parvisel::views {

class OutsideText {
 public:
  explicit OutsideText(QColor escape_colour) : escape_colour_(escape_colour) {}

  // Our own words, as written.
  OutsideText& plain(std::string_view words);
  // A text from outside, escaped.
  OutsideText& outside(std::string_view raw);
  // A text from outside laid out over lines (a message body), escaped but for its line feeds and tabs.
  OutsideText& lines(std::string_view raw);

  const std::string& text() const { return text_; }
  const std::vector<ui::TextRun>& runs() const { return runs_; }
  // One wrapping text element; the builder is left empty.
  ui::Element element();

 private:
  OutsideText& add(const text::Escaped& shown);

  QColor escape_colour_;
  std::string text_;
  std::vector<ui::TextRun> runs_;
};

// A text from outside as one wrapping text element.
ui::Element outside_text(std::string_view raw, QColor escape_colour);

}  // namespace parvisel::views
