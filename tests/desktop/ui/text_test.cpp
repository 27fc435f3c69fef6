// Text: wrapping, one line with an ellipsis, styled runs, fallback families and the layout cache.
#include <gtest/gtest.h>

#include <QFontInfo>

#include <set>

#include "desktop/ui/element.hpp"
#include "desktop/ui/layout.hpp"
#include "desktop/ui/text_layout.hpp"
#include "desktop/ui/window.hpp"

namespace parvisel::ui {
namespace {

const Element& text_child(const Element& root, const std::string& id) { return find(root, id)->kids().front(); }

TEST(Text, WrapsAtWordsAndAnywhereWhenAWordDoesNotFit) {
  const std::string sentence = "The quick brown fox jumps over the lazy dog again and again";
  auto height_at = [&](float width, const std::string& s) {
    Element root = div().w(px(width)).line_height_px(20).child(div().id("t").child(s));
    ScrollOffsets scroll;
    layout(root, {1000, 1000}, scroll);
    return find(root, "t")->laid.rect.height();
  };
  EXPECT_DOUBLE_EQ(height_at(2000, sentence), 20);
  EXPECT_GT(height_at(120, sentence), 40);
  // A single long word is broken rather than run out of its box.
  Element root = div().w(px(50)).child(div().id("t").child(std::string(40, 'W')));
  ScrollOffsets scroll;
  layout(root, {1000, 1000}, scroll);
  const TextBlock& block = *text_child(root, "t").laid.text;
  EXPECT_GT(block.layout.lineCount(), 1);
  for (int i = 0; i < block.layout.lineCount(); ++i) EXPECT_LE(block.layout.lineAt(i).naturalTextWidth(), 50.5);
}

TEST(Text, EllipsisCutsOneLineToItsBox) {
  Element root = div().w(px(80)).child(
      div().id("name").text_ellipsis().overflow_hidden().child("An agent name far too long for the title bar"));
  ScrollOffsets scroll;
  layout(root, {400, 100}, scroll);
  const TextBlock& block = *text_child(root, "name").laid.text;
  EXPECT_TRUE(block.elided);
  EXPECT_EQ(block.layout.lineCount(), 1);
  EXPECT_TRUE(block.layout.text().endsWith(QChar(0x2026)));
  EXPECT_LE(block.size.width(), 80);

  Element short_root = div().w(px(400)).child(div().id("name").text_ellipsis().child("Short"));
  layout(short_root, {400, 100}, scroll);
  EXPECT_FALSE(text_child(short_root, "name").laid.text->elided);

  // A line break inside one-line text (a message preview) does not start a second line.
  for (bool ellipsis : {true, false}) {
    Element line = div().id("line").line_height_px(20);
    line = ellipsis ? std::move(line).text_ellipsis() : std::move(line).whitespace_nowrap();
    Element preview = div().w(px(400)).child(std::move(line).child("first line\nsecond line"));
    layout(preview, {400, 100}, scroll);
    EXPECT_EQ(find(preview, "line")->laid.rect.height(), 20) << ellipsis;
    EXPECT_EQ(text_child(preview, "line").laid.text->layout.lineCount(), 1) << ellipsis;
  }
}

TEST(Text, StyledRunsPaintTheirColour) {
  // "aaaa" in red, then "bbbb" in the inherited blue.
  Element root = div()
                     .w(px(200))
                     .h(px(40))
                     .text_color(QColor(0, 0, 255))
                     .text_size(px(30))
                     .child(styled_text("\u2588\u2588\u2588\u2588", {{0, 6, 700, QColor(255, 0, 0)}}));
  QImage image = render_tree(root, {200, 40});
  const QRectF r = root.kids().front().laid.rect;
  const TextBlock& block = *root.kids().front().laid.text;
  const double half = block.layout.lineAt(0).cursorToX(2);
  QColor left = image.pixelColor(QPoint(static_cast<int>(r.x() + half / 2), static_cast<int>(r.center().y())));
  QColor right = image.pixelColor(QPoint(static_cast<int>(r.x() + half * 1.5), static_cast<int>(r.center().y())));
  EXPECT_GT(left.red(), 200);
  EXPECT_LT(left.blue(), 60);
  EXPECT_GT(right.blue(), 200);
  EXPECT_LT(right.red(), 60);
}

TEST(Text, ColourEmojiComeFromTheFallbackFamily) {
  Element root = div()
                     .w(px(60))
                     .h(px(60))
                     .text_size(px(40))
                     .text_color(QColor(0, 0, 0))
                     .font_family("JetBrains Mono")
                     .font_fallbacks({"Noto Color Emoji"})
                     .child("\U0001F600");
  QImage image = render_tree(root, {60, 60});
  bool coloured = false;
  for (int y = 0; y < image.height() && !coloured; ++y) {
    for (int x = 0; x < image.width() && !coloured; ++x) {
      QColor c = image.pixelColor(x, y);
      coloured = c.alpha() > 200 && c.red() > 150 && c.green() > 100 && c.blue() < 100;  // the yellow face
    }
  }
  EXPECT_TRUE(coloured);
}

TEST(Text, LayoutsAreCachedByTextFontAndWidth) {
  TextLook look;
  auto a = text_cache().get("cached words", {}, look, 100);
  auto b = text_cache().get("cached words", {}, look, 100);
  auto c = text_cache().get("cached words", {}, look, 50);
  look.weight = 700;
  auto d = text_cache().get("cached words", {}, look, 100);
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), c.get());
  EXPECT_NE(a.get(), d.get());
}

TEST(Text, AWidthChangeShapesNoTextAgainUnlessItsLinesMove) {
  TextLook look;
  // Text narrower than its box keeps its one natural layout at every width.
  auto short_text = text_cache().get("Allow once", {}, look, 300);
  for (float w : {301.0f, 299.5f, 1000.0f})
    EXPECT_EQ(text_cache().get("Allow once", {}, look, w).get(), short_text.get());

  // Wrapped text: a width that keeps every line break shares the layout; one that moves a break does not.
  const std::string words = "The agent asked to read a file in the shared folder and the owner answered once.";
  auto wide = text_cache().get(words, {}, look, 200);
  auto narrow = text_cache().get(words, {}, look, 120);
  ASSERT_GT(wide->layout.lineCount(), 1);
  EXPECT_NE(narrow.get(), wide.get());
  EXPECT_GT(narrow->layout.lineCount(), wide->layout.lineCount());
  EXPECT_FLOAT_EQ(narrow->min_content, wide->min_content);

  // However the window is dragged, the shared layouts break their lines where a fresh one would, and
  // there are only a few of them for each different set of breaks, not one for every width.
  auto breaks = [](const TextBlock& b) {
    std::vector<int> starts;
    for (int i = 0; i < b.layout.lineCount(); ++i) starts.push_back(b.layout.lineAt(i).textStart());
    return starts;
  };
  TextCache dragged;
  std::set<const TextBlock*> made;
  // Held, so a block freed and another made at its address are never counted as one.
  std::vector<std::shared_ptr<const TextBlock>> held;
  std::set<std::vector<int>> sets;
  for (float w = 320; w > 40; w -= 0.7f) {
    TextCache fresh;
    auto shared = dragged.get(words, {}, look, w);
    auto exact = fresh.get(words, {}, look, w);
    EXPECT_EQ(breaks(*shared), breaks(*exact)) << w;
    for (int i = 0; i < shared->layout.lineCount(); ++i)
      EXPECT_LE(shared->layout.lineAt(i).naturalTextWidth(), w + 0.1);
    made.insert(shared.get());
    held.push_back(shared);
    sets.insert(breaks(*exact));
  }
  EXPECT_LE(made.size(), 3 * sets.size()) << sets.size() << " sets of breaks";
}

// A text of escaped control characters, as a view makes of them: every escape its own bold run.
struct Escapes {
  std::string text;
  std::vector<TextRun> runs;
};
Escapes escapes(std::string_view before, std::size_t count) {
  Escapes e{std::string(before), {}};
  for (std::size_t i = 0; i < count; ++i) {
    e.runs.push_back({e.text.size(), e.text.size() + 6, 700, QColor(200, 0, 0)});
    e.text += "\\u{1}";
  }
  return e;
}

TEST(Text, StyledRunsArePlacedInOneWalkOverTheText) {
  const Escapes e = escapes("", 16384);
  TextLook wrapped, one_line;
  one_line.white_space = WhiteSpace::Nowrap;
  one_line.overflow = TextOverflow::Ellipsis;
  for (const TextLook& look : {wrapped, one_line}) {
    TextCache cache;
    const std::size_t before = text_work().index_bytes;
    auto natural = cache.get(e.text, e.runs, look, kInf);
    auto narrow = cache.get(e.text, e.runs, look, 400);
    // Each of the two layouts walks the text once, however many runs it holds.
    EXPECT_LE(text_work().index_bytes - before, 2 * e.text.size()) << static_cast<int>(look.white_space);
    EXPECT_GT(narrow->layout.lineCount(), 0);
  }
}

TEST(Text, AnEllipsisStaysWholeWhereRunsWidenTheText) {
  // Bold escapes are wider than the same letters in the text's own weight: the cut must measure them so.
  TextLook look;
  look.white_space = WhiteSpace::Nowrap;
  look.overflow = TextOverflow::Ellipsis;
  TextCache cache;
  // Right-to-left letters before the escapes too, where the cut is not where the line is that wide.
  for (const Escapes& e : {escapes("Not shared: Wren", 12), escapes("\u0645\u0631\u062D\u0628\u0627 Wren", 12)}) {
    const float full = static_cast<float>(cache.get(e.text, e.runs, look, kInf)->size.width());
    for (float box : {full * 0.3f, full * 0.55f, full * 0.8f}) {
      auto block = cache.get(e.text, e.runs, look, box);
      ASSERT_TRUE(block->elided) << box;
      const QString shown = block->layout.text();
      EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << box;
      EXPECT_LE(block->layout.lineAt(0).naturalTextWidth(), box + 0.05) << box << " " << shown.toStdString();
      // The ellipsis is the text's own, not the bold of an escape it cut.
      for (const auto& f : block->layout.formats())
        EXPECT_LT(f.start + f.length, shown.size()) << box << " " << shown.toStdString();
    }
  }
}

TEST(Text, SizesInPixelsAreExact) {
  TextLook look;
  look.size_px = 12.8f;
  EXPECT_NEAR(QFontInfo(look.font()).pixelSize(), 13, 0.6);
  EXPECT_NEAR(look.font().pointSizeF() * font_dpi() / 72.0, 12.8, 1e-3);
}

}  // namespace
}  // namespace parvisel::ui
