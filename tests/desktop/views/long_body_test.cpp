// Long message bodies: a head with how much more there is and "Show all" in place of the whole text,
// the pieces an opened body is cut into, and the box that builds only the pieces in view.
#include <gtest/gtest.h>

#include <numeric>

#include "core/util/text.hpp"
#include "desktop/views/long_body.hpp"
#include "desktop/views/transcript_entries.hpp"
#include "tests/desktop/views/palettes.hpp"
#include "tests/desktop/views/road_support.hpp"
#include "tests/desktop/views/tree_probe.hpp"

namespace parvisel::views {
namespace {

// Every line ends in a line feed, the last one too, so n lines hold exactly n line feeds.
std::string numbered_lines(std::size_t n) {
  std::string out;
  for (std::size_t i = 1; i <= n; ++i) out += "line " + std::to_string(i) + " of the build output\n";
  return out;
}

// Records the calls as text, with the flag as 1 or 0, so a test can compare both the message and
// the direction.
struct Opens : Actions {
  std::vector<std::string> calls;
  void show_whole_message(std::int64_t seq, bool shown) override {
    calls.push_back("show_whole_message " + std::to_string(seq) + " " + (shown ? "1" : "0"));
  }
};

// Adds up the text of an element and everything below it. This measures how much of a body was
// really built, whether or not it is in view.
std::size_t text_bytes(const ui::Element& e) {
  std::size_t n = e.kind() == ui::Element::Kind::Text ? e.text().size() : 0;
  for (const auto& c : e.kids()) n += text_bytes(c);
  return n;
}

// Bodies long in lines, in bytes or only once escaped must be cut to a head; the rest must be
// drawn whole. The line counts fix the head at 24 lines: 20000 - 24 = 19976 and 60 - 24 = 36. A
// body of 59 lines is left whole.
TEST(LongBody, OnlyTheHeadIsBuiltWithHowMuchMoreAndShowAll) {
  struct Case {
    const char* name;
    std::string body;
    bool cut;
    std::string more;  // the line under the head
  };
  std::string one_line(300'000, 'x');
  // 20000 bytes make 10000 characters, all on one line, so bytes and not lines decide the cut.
  std::string wide;  // two-byte characters, so the head must not end inside one
  while (wide.size() < 20'000) wide += "é";
  // Each shown as an escape five bytes long: the head is as long as shown, not as sent.
  const std::string controls(std::size_t{2} << 20, '\x01');
  const Case cases[] = {
      {"20000 lines", numbered_lines(20'000), true, "… 19976 more lines"},
      {"one 300 KB line", one_line, true, "… 289 KB more"},
      {"two-byte characters", wide, true, "… 16 KB more"},
      {"one 2 MiB line of control characters", controls, true, "… 2048 KB more"},
      {"8000 bytes of control characters, long as shown", std::string(8000, '\x01'), true, "… 8 KB more"},
      {"60 short lines", numbered_lines(60), true, "… 36 more lines"},
      {"59 short lines", numbered_lines(59), false, ""},
      {"a paragraph", "Done: the tests pass.", false, ""},
  };
  auto actions = std::make_shared<Opens>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The sequence number 9 becomes part of the element ids, such as "body-all-9".
    std::deque<chat::Item> items{test::message(9, "instance", c.body)};
    EntryModel m = entry_model(items, 0, {"Ada", std::nullopt, std::nullopt, 1}, true, false, {}, "/nonexistent");
    m.actions = actions;
    const ui::Element e = render_entry(m, umbrane);
    EXPECT_EQ(test::find_all(e, "body-all-9").size(), c.cut ? 1u : 0u);
    if (!c.cut) {
      // At least the body, since the entry may hold other text besides.
      EXPECT_GE(text_bytes(e), c.body.size());
      continue;
    }
    // The 200 bytes leave room for the rest of the entry's text, such as the count and "Show all".
    EXPECT_LE(text_bytes(e), kHeadBytes + 200) << "the head, never the whole body";
    const std::string shown = test::texts(e);
    EXPECT_NE(shown.find(c.more), std::string::npos)
        << shown.substr(shown.size() - std::min<std::size_t>(80, shown.size()));
    EXPECT_NE(shown.find("Show all"), std::string::npos);
    // The head must be an exact prefix of the body as sent, with no escapes in it yet.
    const std::string_view head = body_head(c.body);
    EXPECT_TRUE(c.body.starts_with(head));
    // Decoding turns a broken character into U+FFFD, which is three bytes in UTF-8. Half an "é"
    // would go in as 1 byte and come back as 3, so equal sizes mean whole characters.
    EXPECT_TRUE(QString::fromUtf8(head.data(), static_cast<qsizetype>(head.size())).toUtf8().size() ==
                static_cast<qsizetype>(head.size()))
        << "never cut inside a character";
  }
}

// A closing line feed ends the last line and starts no new one, so the first two bodies both count
// as one line. The "|" is what texts() puts between two elements.
TEST(LongBody, AnOpenedBoxSaysHowManyLinesItHolds) {
  for (const auto& [body, said] : {std::pair<std::string, std::string>{std::string(300'000, 'x'), "All 1 line|"},
                                   {std::string(300'000, 'x') + "\n", "All 1 line|"},
                                   {numbered_lines(2), "All 2 lines|"}}) {
    EXPECT_EQ(test::texts(render_body_toggle(9, body, true, umbrane, nullptr)), said + "Show less");
  }
}

// Walks the pieces in order and rebuilds the body from them and the gaps between, so a lost,
// repeated or reordered byte shows up at the end.
TEST(LongBody, PiecesCoverTheBodyWithinTheirBounds) {
  // Short lines, then a line of 5000 bytes, then 1503 three-byte characters in a row (4509 bytes),
  // so cuts by line and cuts within a line meet in one body.
  std::string mixed = numbered_lines(40) + std::string(5000, 'y') + "\n" + "€€€";
  for (int i = 0; i < 1500; ++i) mixed += "€";
  mixed += "\n\nlast";
  const std::pair<const char*, std::string> cases[] = {
      {"lines", numbered_lines(20'000)},
      {"one long line", std::string(300'000, 'x')},
      {"long lines among short ones and three-byte characters", mixed},
      {"a final line feed", "a\nb\n"},
      {"control characters, on one line and over lines",
       std::string(5000, '\x01') + "\n" + numbered_lines(3) + std::string(3000, '\x02')},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    const BodyPieces pieces = body_pieces(body);
    ASSERT_FALSE(pieces.empty());
    std::string joined;
    std::size_t at = 0;
    for (const auto& [from, to] : pieces) {
      ASSERT_LE(from, to);
      // A piece may not start before the previous one ended, which rules out overlap.
      ASSERT_GE(from, at);
      EXPECT_LE(to - from, kPieceBytes);
      const std::string piece = body.substr(from, to - from);
      // Escaping lengthens control characters, so a piece within the limit as sent could exceed it
      // as shown.
      EXPECT_LE(text::escape_invisible(piece, text::Layout::Lines).text.size(), kPieceBytes) << "as shown, too";
      // Strictly fewer, because a piece with n line feeds inside it shows n + 1 lines.
      EXPECT_LT(static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n')), kPieceLines);
      EXPECT_EQ(QString::fromUtf8(piece.data(), static_cast<qsizetype>(piece.size())).toUtf8().size(),
                static_cast<qsizetype>(piece.size()))
          << "whole characters only";
      // Between two pieces there is at most the line feed that ended the first.
      if (at > 0) EXPECT_LE(from - at, 1u);
      // The skipped line feed is put back from the body itself.
      joined += body.substr(at, from - at) + piece;
      at = to;
    }
    // Whatever follows the last piece, such as a final line feed, also counts towards the whole.
    joined += body.substr(at);
    EXPECT_EQ(joined, body);
  }
  EXPECT_TRUE(body_pieces("").empty());
}

// The test plays the part of the owner of the state: the click only reports the wish to open, and
// the box appears once the test fills in the whole body.
TEST(LongBody, TheOpenedBoxBuildsOnlyThePiecesInViewAndScrolls) {
  auto actions = std::make_shared<Opens>();
  const std::string body = numbered_lines(20'000);
  std::deque<chat::Item> items{test::message(9, "instance", body)};
  std::shared_ptr<WholeBody> whole;
  test::ViewHost host(
      [&] {
        EntryModel m = entry_model(items, 0, {"Ada", std::nullopt, std::nullopt, 1}, true, false, {}, "/nonexistent");
        m.actions = actions;
        m.whole_body = whole;
        return ui::div().w(ui::px(800)).child(render_entry(m, umbrane));
      },
      {800, 600});
  host.click("body-all-9");
  EXPECT_EQ(actions->calls, std::vector<std::string>{"show_whole_message 9 1"});

  // The list is added in a second step because it needs the number of pieces, which are stored
  // first.
  whole = std::make_shared<WholeBody>(WholeBody{body_pieces(body), nullptr});
  whole->list = std::make_shared<ui::ListState>(host.window, whole->pieces.size(), kPieceEstimatePx);
  host.window.frame_now();
  // The height is fixed however long the body is; the list scrolls inside it.
  EXPECT_EQ(host.bounds("msg-9").height(), kWholeBodyBoxPx);
  // Its first frame guesses the box's height; the next ones build what shows.
  EXPECT_LE(whole->list->built(), 8u);
  host.window.frame_now();
  EXPECT_LE(whole->list->built(), 4u) << "a box's worth of pieces";
  // Four pieces plus a head's worth for the rest of the entry, against a body of 20000 lines.
  EXPECT_LE(text_bytes(host.window.tree()), 4 * kPieceBytes + kHeadBytes);
  EXPECT_TRUE(host.window.bounds("body-less-9").has_value());
  EXPECT_NE(test::texts(host.window.tree()).find("All 20000 lines"), std::string::npos);

  whole->list->scroll_to(whole->pieces.size() / 2);
  host.window.frame_now();
  EXPECT_NE(test::texts(host.window.tree()).find("line 10001 of"), std::string::npos);
  host.click("body-less-9");
  // Closing is reported the same way, with the flag at 0.
  EXPECT_EQ(actions->calls.back(), "show_whole_message 9 0");
}

}  // namespace
}  // namespace parvisel::views
