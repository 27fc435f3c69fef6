// The switcher through a real window: rows by candidate index in ranked order, the best one marked,
// picks by click and Enter, Escape, typing, the empty-state line, at most 40 rows, escaped titles and
// paths, and the file rows that say a pick opens the folder.
#include <gtest/gtest.h>

#include <QApplication>
#include <QStyle>
#include <QTest>

#include "desktop/views/find_bar.hpp"
#include "desktop/views/switcher.hpp"
#include "tests/desktop/views/overlay_host.hpp"
#include "tests/desktop/views/tree_probe.hpp"

namespace parvisel::views {
namespace {

// Drives the switcher through a hosted window with a real text input. SwitcherHost keeps the
// model, and every frame renders a copy of it with the host's input attached. A test edits the
// model, calls frame() so the change reaches the element tree, then clicks or sends keys and reads
// the recorded actions with take(), which also empties the record. The last test hosts a find bar
// the same way and uses input_frame and text_room to compare how both views frame their input.
struct SwitcherHost {
  SwitcherModel m;
  // The lambda captures this, so a SwitcherHost must stay where it was built. m is declared first
  // and so exists before the host and outlives it.
  test::OverlayHost host{[this](const ui::Input& input) {
    // The input pointer is set on the copy only; m never holds one, so tests can edit it freely
    // between frames.
    SwitcherModel shown = m;
    shown.input = &input;
    return render_switcher(shown, kPalettes[0], *host.actions);
  }};
  SwitcherHost() {
    m.candidates = {
        {SwitcherKind::Folder, "Taxes", "/home/owner/Taxes"},
        {SwitcherKind::File, "receipts.txt", "Taxes/2026/receipts.txt"},
        {SwitcherKind::Thread, "Sorting receipts", "yesterday"},
        {SwitcherKind::Agent, "Helper Bot", ""},
    };
    // Indexes into candidates, best first: the thread, the folder, the file, the agent. The order
    // differs from the candidates' own, so mixing up row position and candidate index would show.
    m.ranked = {2, 0, 1, 3};
    host.frame();
  }
};

TEST(Switcher, RowsKeepTheirCandidateIdsInRankedOrderAndPickByClickOrEnter) {
  SwitcherHost s;
  test::OverlayHost& h = s.host;
  EXPECT_EQ(h.edit().placeholderText(), "Jump to a thread, agent, folder or file");
  // Top edge of a row, so a smaller value means higher in the list.
  const auto y = [&](const std::string& id) { return h.window.bounds(id)->top(); };
  EXPECT_LT(y("pick-2"), y("pick-0"));
  EXPECT_LT(y("pick-0"), y("pick-1"));
  EXPECT_LT(y("pick-1"), y("pick-3"));
  const Palette& p = kPalettes[0];
  EXPECT_EQ(ui::find(h.window.tree(), "pick-2")->style().background, p.color(slot::kBackdrop)) << "Enter's pick";
  EXPECT_FALSE(ui::find(h.window.tree(), "pick-0")->style().background.has_value());
  EXPECT_EQ(test::texts(*ui::find(h.window.tree(), "pick-2")), "Thread|Sorting receipts|yesterday");
  // Only a file row carries the fourth text, because picking it opens the folder and not the file.
  EXPECT_EQ(test::texts(*ui::find(h.window.tree(), "pick-1")),
            "File|receipts.txt|Taxes/2026/receipts.txt|opens its folder");
  EXPECT_EQ(test::texts(*ui::find(h.window.tree(), "pick-0")), "Folder|Taxes|/home/owner/Taxes");

  h.click("pick-1");
  h.edit().setFocus();
  // Each key reports the whole query so far, "r" and then "re". The actions are only recorded, so
  // ranked does not change and Enter still picks its first entry.
  QTest::keyClicks(&h.edit(), "re");
  QTest::keyClick(&h.edit(), Qt::Key_Return);
  QTest::keyClick(&h.edit(), Qt::Key_Return, Qt::ControlModifier);
  // The number is the candidate's index: 1 from the click, then 2 for Enter and 2 again for
  // Ctrl+Enter, as ranked starts with 2.
  EXPECT_EQ(h.take(), (std::vector<std::string>{"apply_effects 1", "filter_switcher r", "filter_switcher re",
                                                "apply_effects 2", "apply_effects 2"}));
  QTest::keyClick(&h.edit(), Qt::Key_Escape);
  EXPECT_EQ(h.take(), std::vector<std::string>{"close_switcher"});
}

TEST(Switcher, NothingRankedSaysWhetherItStillLooksAndEnterPicksNothing) {
  SwitcherHost s;
  test::OverlayHost& h = s.host;
  EXPECT_EQ(test::text_element(h.window.tree(), "Looking…"), nullptr);
  // The candidates stay in place: what is listed depends on ranked alone.
  s.m.ranked = {};
  s.m.loading = true;
  h.frame();
  EXPECT_NE(test::text_element(h.window.tree(), "Looking…"), nullptr);
  s.m.loading = false;
  // With four candidates, index 9 gets no row, and a list left without rows counts as empty
  // although ranked has an entry.
  s.m.ranked = {9};  // a stale index names no candidate
  h.frame();
  EXPECT_NE(test::text_element(h.window.tree(), "Nothing matches"), nullptr);
  EXPECT_FALSE(h.has("pick-9"));
  h.edit().setFocus();
  QTest::keyClick(&h.edit(), Qt::Key_Return);
  EXPECT_EQ(h.take(), std::vector<std::string>{});
}

TEST(Switcher, FortyRowsAtMostScrollingWithin360Pixels) {
  SwitcherHost s;
  s.m.candidates.clear();
  // Left in place, the old ranking would take the first four of the forty rows.
  s.m.ranked.clear();
  for (std::size_t i = 0; i < 100; ++i) {
    s.m.candidates.push_back({SwitcherKind::Thread, "thread " + std::to_string(i), ""});
    // Ranked runs from 99 down to 0, so the forty rows are 99 to 60, and 59 is the first one left
    // out.
    s.m.ranked.push_back(99 - i);
  }
  s.host.frame();
  EXPECT_TRUE(s.host.has("pick-99"));
  EXPECT_TRUE(s.host.has("pick-60"));
  EXPECT_FALSE(s.host.has("pick-59"));
  EXPECT_LE(s.host.window.bounds("picks")->height(), 360.5);
}

TEST(Switcher, TitlesAndPathsFromOutsideShowTheirHiddenCharacters) {
  SwitcherHost s;
  // Candidate 2 tests the title and candidate 1 the detail, since each text has to be escaped on
  // its own.
  s.m.candidates[2].title = "Plans\u202Etxt.exe";
  s.m.candidates[1].detail = "Taxes/\u200Breceipts.txt" + std::string(300, 'x');
  s.host.frame();
  const std::string row2 = test::texts(*ui::find(s.host.window.tree(), "pick-2"));
  EXPECT_EQ(row2.find("\u202E"), std::string::npos);
  EXPECT_NE(row2.find("Plans\\u{202e}txt.exe"), std::string::npos);
  EXPECT_NE(test::texts(*ui::find(s.host.window.tree(), "pick-1")).find("Taxes/\\u{200b}receipts"), std::string::npos);
  // A long detail is cut; the kind keeps its width and the hint stays in the row.
  const QRectF row = *s.host.window.bounds("pick-1");
  const ui::Element* pick = ui::find(s.host.window.tree(), "pick-1");
  const ui::Element& hint = pick->kids().back();
  EXPECT_LE(hint.laid.rect.right(), row.right() + 0.5);
  // Counted from the end, a file row holds kind, title, detail and hint, so the fourth from last
  // is the kind. Its 52 px must survive a detail of over 300 characters.
  EXPECT_NEAR(pick->kids()[pick->kids().size() - 4].laid.rect.width(), 52.0, 0.5);
}

// The frame drawn round the hosted input: its own when it draws one, else the innermost bordered box
// holding it.
const ui::Element* input_frame(const ui::Element& e, bool own, const ui::Element* framed = nullptr) {
  // Each bordered box on the way down replaces the one before, so the innermost wins. This runs
  // before the input check, so a border on the input's own element counts too.
  if (e.style().border_width.left > 0) framed = &e;
  // With no bordered box around it, the input's own element stands in for the frame.
  if (e.attachments() && e.attachments()->input) return own || !framed ? &e : framed;
  for (const auto& c : e.kids())
    if (const ui::Element* found = input_frame(c, own, framed)) return found;
  // Null tells the caller that this subtree holds no input, and the search goes on with the next
  // sibling.
  return nullptr;
}

// How far the input's text area stands inside the frame drawn round it: left, top, right, bottom.
QMarginsF text_room(test::OverlayHost& h) {
  const QLineEdit& edit = h.edit();
  const ui::Element* frame = input_frame(h.window.tree(), edit.hasFrame());
  EXPECT_NE(frame, nullptr);
  if (!frame) return {};
  // A line edit that draws its own frame starts its text inside that frame; without one there is
  // nothing to take off.
  const int own = edit.hasFrame() ? edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &edit) : 0;
  const QRectF text = QRectF(edit.geometry()).marginsRemoved(QMarginsF(own, own, own, own) + edit.textMargins());
  const QRectF f = frame->laid.rect;
  // All four values are positive when the text lies inside the frame. A frame from x 10 and text
  // from x 20 give a left room of 10.
  return {text.left() - f.left(), text.top() - f.top(), f.right() - text.right(), f.bottom() - text.bottom()};
}

TEST(Switcher, TheQueryInputTakesTheFindBarsFieldPaddingIncluded) {
  SwitcherHost s;
  struct FindHost {
    test::OverlayHost host{[this](const ui::Input& input) {
      FindBarModel m;
      m.input = &input;
      return ui::div().relative().flex_1().child(render_find_bar(m, kPalettes[0], *host.actions));
    }};
  } f;
  // Comparing two measured views, not fixed numbers, lets the shared field style change without
  // touching this test.
  const QMarginsF switcher = text_room(s.host), find = text_room(f.host);
  EXPECT_NEAR(switcher.left(), find.left(), 0.5);
  EXPECT_NEAR(switcher.top(), find.top(), 0.5);
  EXPECT_NEAR(switcher.right(), find.right(), 0.5);
  EXPECT_NEAR(switcher.bottom(), find.bottom(), 0.5);
  EXPECT_EQ(s.host.edit().hasFrame(), f.host.edit().hasFrame());
  const ui::Style& frame = input_frame(s.host.window.tree(), s.host.edit().hasFrame())->style();
  const ui::Style& find_frame = input_frame(f.host.window.tree(), f.host.edit().hasFrame())->style();
  EXPECT_EQ(frame.border_width.left, find_frame.border_width.left) << "a field, not a label";
  EXPECT_EQ(frame.border_color.left, find_frame.border_color.left);
  EXPECT_EQ(frame.background, find_frame.background);
}

}  // namespace
}  // namespace parvisel::views
