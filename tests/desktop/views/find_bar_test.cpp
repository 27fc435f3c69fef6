// The find bar: its counter, stepping with wrap-around, the hit rows' labels and escaped snippets, hits of
// another room or past the transcript dropped, and typing, stepping, picking and closing through a real
// window with its hosted input.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyle>
#include <QTest>

#include "desktop/views/composer.hpp"
#include "desktop/views/find_bar.hpp"
#include "tests/desktop/views/overlay_host.hpp"
#include "tests/desktop/views/tree_probe.hpp"

namespace parvisel::views {
namespace {

// Builds a hit as the search would give it. With loaded false it stands for a hit the service
// found that has no item in the transcript. The seq is the index plus 100, so the two numbers
// can't be mistaken for each other.
FoundHit hit(std::size_t index, find::Who who, std::string at, std::string before, std::string match, std::string after,
             bool loaded = true) {
  find::Hit h;
  h.index = index;
  h.seq = static_cast<std::int64_t>(index) + 100;
  h.who = std::move(who);
  h.at = std::move(at);
  h.before = std::move(before);
  h.hit = std::move(match);
  h.after = std::move(after);
  return {std::move(h), loaded};
}

TEST(FindCounter, CountsFromOneAndSaysWhenTheServiceStillSearches) {
  struct Case {
    std::string query;
    std::size_t hits, selected;
    bool service;
    std::string text;
  };
  // A blank query shows nothing even when hits are left over. The selected index counts from zero,
  // so 4 of 250 reads "5 of 250". While the service still searches, a count gets a "+" and an
  // empty result says "searching…" instead of "no matches".
  const Case cases[] = {
      {"", 3, 0, true, ""},
      {"   ", 3, 0, false, ""},
      {"tax", 3, 0, true, "1 of 3+"},
      {"tax", 3, 0, false, "1 of 3"},
      {"tax", 250, 4, false, "5 of 250"},
      {"tax", 0, 0, true, "searching…"},
      {"tax", 0, 0, false, "no matches"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find_counter(c.query, c.hits, c.selected, c.service), c.text) << c.query << " " << c.hits;
  }
}

TEST(FindStep, TheFirstStepShowsTheSelectedHitThenStepsWrapAround) {
  struct Case {
    std::size_t selected, hits;
    bool stepping;
    int step;
    std::optional<std::size_t> target;
  };
  // Until stepping starts, the target is the selected hit whatever the direction, held to the last
  // hit: 7 of 3 gives 2. Once stepping, the step is added and wraps: 2 + 1 of 3 gives 0, and 0 - 1
  // gives 2. With no hits there is no target.
  const Case cases[] = {
      {0, 3, false, +1, 0}, {0, 3, false, -1, 0}, {0, 3, true, +1, 1}, {1, 3, true, +1, 2},
      {2, 3, true, +1, 0},  {0, 3, true, -1, 2},  {2, 3, true, -1, 1}, {0, 0, true, +1, std::nullopt},
      {7, 3, false, +1, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(step_target(c.selected, c.hits, c.stepping, c.step), c.target)
        << c.selected << "/" << c.hits << (c.stepping ? " stepping " : " ") << c.step;
  }
}

TEST(FindRows, LabelsTellWhoAndWhen) {
  EXPECT_EQ(hit_who({find::Who::Me, ""}, "Helper"), "you");
  EXPECT_EQ(hit_who({find::Who::Agent, ""}, "Helper"), "Helper");
  EXPECT_EQ(hit_who({find::Who::Someone, "Ana"}, "Helper"), "Ana");
  EXPECT_EQ(hit_time("2026-12-16T09:30:12Z", true), "09:30");
  // A hit outside the loaded transcript may be from another day, so it shows its date as well.
  EXPECT_EQ(hit_time("2026-12-16T09:30:12Z", false), "2026-12-16T09:30 · earlier");
  // One digit short of a full minute, so nothing is shown rather than half a time.
  EXPECT_EQ(hit_time("2026-12-16T09:3", true), "");
  EXPECT_EQ(hit_time("", false), "");
  // The three bytes of U+202E stand where the hour's second digit belongs, so the stamp is long
  // enough but still refused.
  EXPECT_EQ(hit_time("2026-12-16T0\xe2\x80\xae:30:12Z", true), "") << "a stamp that is not one shows nothing";
}

TEST(FindRows, HitsOfAnotherRoomOrPastTheTranscriptAreNotShown) {
  const std::vector<FoundHit> hits{hit(0, {}, "", "", "a", ""), hit(9, {}, "", "", "b", ""),
                                   hit(12, {}, "", "", "c", "", false)};
  EXPECT_TRUE(hits_to_show(hits, 7, 8, 20).empty()) << "found in room 7, room 8 open";
  EXPECT_TRUE(hits_to_show(hits, 7, std::nullopt, 20).empty());
  // No room on either side is not a match, though the two empty values compare equal.
  EXPECT_TRUE(hits_to_show(hits, std::nullopt, std::nullopt, 20).empty());
  // Index 9 is dropped because the transcript has 5 items. Index 12 is larger still but stays,
  // because its hit is not loaded and its index is not held against the transcript.
  const auto shown = hits_to_show(hits, 7, 7, 5);
  ASSERT_EQ(shown.size(), 2u) << "item 9 lies past a transcript of 5; a service hit has no item";
  EXPECT_EQ(shown[0].hit.hit, "a");
  EXPECT_EQ(shown[1].hit.hit, "c");
}

TEST(FindRows, TheSnippetEmphasisesTheMatchAndEscapesWhatCameFromOutside) {
  auto actions = std::make_shared<Actions>();
  const Palette& p = kPalettes[0];
  FindBarModel m;
  m.query = "tax";
  m.agent_name = "Evil\u202EBot";
  m.hits = {hit(3, {find::Who::Agent, ""}, "2026-12-16T09:30:00Z", "…the ", "tax", " form\u200B is here"),
            hit(1, {find::Who::Me, ""}, "2026-12-16T08:00:00Z", "", "Tax", "es")};
  m.selected = 1;
  const std::vector<ui::Element> rows = render_hit_rows(m, p, actions.operator*());
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id_text(), "hit-0");
  const std::string row0 = test::texts(rows[0]);
  EXPECT_EQ(row0.find("\u202E"), std::string::npos);
  EXPECT_NE(row0.find("Evil\\u{202e}Bot|09:30|…the tax form\\u{200b} is here"), std::string::npos) << row0;
  // The match in bold accent.
  const ui::Element* snippet = test::text_element(rows[0], "…the tax form\\u{200b} is here");
  ASSERT_NE(snippet, nullptr);
  ASSERT_FALSE(snippet->runs().empty());
  const ui::TextRun& match = snippet->runs().front();
  // The run's start and end are byte offsets into the escaped text, as substr takes them: "…" is
  // three bytes and "the " four, so the match covers bytes 7 to 10. Offsets counted in characters
  // would cut the wrong piece.
  EXPECT_EQ(std::string("…the tax form\\u{200b} is here").substr(match.start, match.end - match.start), "tax");
  EXPECT_EQ(match.weight, 700);
  EXPECT_EQ(match.color, p.color(slot::kAccent));
  EXPECT_EQ(test::texts(rows[1]), "you|08:00|Taxes");
  EXPECT_FALSE(rows[0].style().background.has_value());
  EXPECT_EQ(rows[1].style().background, p.color(slot::kBackdrop)) << "the selected row";
}

// Holds the model a test edits and the window that draws it. The view lambda captures this, so the
// host must stay where it was built. The model is declared before the host so that it exists
// before the lambda can read it.
struct FindHost {
  FindBarModel m;
  test::OverlayHost host{[this](const ui::Input& input) {
    // Each frame draws a copy of the model, with the input and query taken from the live input. A
    // test therefore changes m, then asks for a frame.
    FindBarModel shown = m;
    shown.input = &input;
    shown.query = input.text();
    return ui::div().relative().flex_1().child(render_find_bar(shown, kPalettes[0], *host.actions));
  }};
  FindHost() {
    for (const auto& b : find_bar_bindings()) host.window.focus_state().bindings.push_back(b);
  }
  // Ends with a frame so that the new rows are in the tree before a test looks for them or clicks
  // them.
  void hits(std::size_t n) {
    m.hits.clear();
    for (std::size_t i = 0; i < n; ++i) m.hits.push_back(hit(i, {}, "2026-12-16T09:30:00Z", "", "tax", " return"));
    host.frame();
  }
};

TEST(FindBar, TypingSearchesAndStepsPicksAndEscapeGoThroughTheRootView) {
  FindHost f;
  test::OverlayHost& h = f.host;
  EXPECT_EQ(h.edit().placeholderText(), "Find in this conversation");
  const ui::Element* field = ui::find(h.window.tree(), "find-field");
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->style().border_width.left, 1) << "a field, not a label";
  ASSERT_TRUE(h.has("find"));
  EXPECT_FALSE(h.has("hits"));
  h.edit().setFocus();
  QTest::keyClicks(&h.edit(), "ta");
  // Each keystroke searches at once, with the text typed so far.
  EXPECT_EQ(h.take(), (std::vector<std::string>{"find t", "find ta"}));

  f.hits(3);
  ASSERT_TRUE(h.has("hit-2"));
  EXPECT_NE(test::texts(*ui::find(h.window.tree(), "find")).find("1 of 3"), std::string::npos);
  h.click("hit-2");
  h.click("find-next");
  h.click("find-prev");
  // The actions are only recorded, so clicking hit-2 does not change m.selected. It is still 0,
  // and both arrows aim there.
  EXPECT_EQ(h.take(), (std::vector<std::string>{"show_hit 2", "show_hit 0", "show_hit 0"}))
      << "before stepping, both arrows show the selected hit";

  // The test sets by hand the state that follows a first step.
  f.m.stepping = true;
  f.m.selected = 0;
  h.frame();
  EXPECT_FALSE(h.has("hits")) << "stepping hides the list";
  h.edit().setFocus();
  QTest::keyClick(&h.edit(), Qt::Key_Return);
  QTest::keyClick(&h.edit(), Qt::Key_Return, Qt::ShiftModifier);
  QTest::keyClick(&h.edit(), Qt::Key_Down);
  QTest::keyClick(&h.edit(), Qt::Key_Up);
  h.click("find-prev");
  h.click("find-close");
  // The selection stays at 0 of 3 throughout, as nothing applies the recorded steps: forward gives
  // 1 each time, and backward wraps to 2.
  EXPECT_EQ(h.take(), (std::vector<std::string>{"show_hit 1", "show_hit 2", "show_hit 1", "show_hit 2", "show_hit 2",
                                                "close_find"}));
  h.edit().setFocus();
  QTest::keyClick(&h.edit(), Qt::Key_Escape);
  EXPECT_EQ(h.take(), std::vector<std::string>{"close_find"});
}

TEST(FindBar, AtMostSixtyRowsScrollWithinTheBar) {
  FindHost f;
  test::OverlayHost& h = f.host;
  // The query has to be set first, because the counter stays empty for a blank one.
  set_input_text(*h.input, "tax");
  f.hits(250);
  EXPECT_TRUE(h.has("hit-59"));
  // Only the rows are capped, at hit-0 to hit-59; the counter below still tells of all 250 hits.
  EXPECT_FALSE(h.has("hit-60"));
  EXPECT_LE(h.window.bounds("hits")->height(), 260.5);
  EXPECT_EQ(test::find_all(h.window.tree(), "hit-59").size(), 1u);
  EXPECT_NE(test::texts(*ui::find(h.window.tree(), "find")).find("1 of 250"), std::string::npos);
}


// Where a hosted input's text area begins inside the frame drawn around it: its own frame when it draws
// one, else the box around it.
QPointF text_inset(const QLineEdit& edit, const QRectF& frame) {
  // A frame drawn by the style takes up room inside the widget's geometry, so its width is added;
  // a frameless input adds none.
  const int own = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &edit) : 0;
  return QPointF(edit.geometry().left() + own + edit.textMargins().left(),
                 edit.geometry().top() + own + edit.textMargins().top()) -
         frame.topLeft();
}

// The element whose children include the one named id.
const ui::Element* holder_of(const ui::Element& e, std::string_view id) {
  // Searches depth first and returns the direct parent. An id on the starting element itself is
  // not found, as it has no holder here; a missing id gives nullptr.
  for (const auto& c : e.kids()) {
    if (c.id_text() == id) return &e;
    if (const ui::Element* found = holder_of(c, id)) return found;
  }
  return nullptr;
}

TEST(FindBar, TheInputsTextStandsAsFarInsideItsFrameAsTheComposers) {
  FindHost f;
  test::OverlayHost& h = f.host;
  // The find input may draw its own frame or rely on the box around it, so the distance is
  // measured from whichever one is seen.
  const QRectF field = h.edit().hasFrame() ? QRectF(h.edit().geometry()) : *h.window.bounds("find-field");
  const QPointF find = text_inset(h.edit(), field);

  struct ComposerHost {
    test::OverlayHost host{[this](const ui::Input& input) {
      return ui::div().flex_col().child(
          render_composer({&input, "", {}, "/nonexistent", false}, kPalettes[0], *host.actions));
    }};
  } c;
  // The composer's box is reached through its chips row, which is there even with no attachments.
  const ui::Element* box = holder_of(c.host.window.tree(), "chips");
  ASSERT_NE(box, nullptr);
  const QPointF composer = text_inset(c.host.edit(), box->laid.rect);
  EXPECT_NEAR(find.x(), composer.x(), 0.5) << "the find input's text from its frame's left edge";
  EXPECT_GE(composer.x(), 15);
  EXPECT_GE(find.y(), 4) << "the text clear of its frame's top";
}

}  // namespace
}  // namespace parvisel::views
