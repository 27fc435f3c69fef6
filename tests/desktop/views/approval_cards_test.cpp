// The approval and question cards: labels, preview lines, escapes, and the guard that keeps a click from
// answering a request the owner has not seen.
#include <gtest/gtest.h>

#include <QTest>
#include <QWheelEvent>

#include <algorithm>
#include <memory>

#include "desktop/ui/window.hpp"
#include "desktop/views/approval_cards.hpp"
#include "desktop/views/builders.hpp"
#include "desktop/views/long_body.hpp"
#include "tests/desktop/views/tree_probe.hpp"
#include "tests/desktop/views/palettes.hpp"

namespace parvisel::views {
namespace {

using namespace std::chrono_literals;
using policy::Choice;
using test::texts;
using Answers = std::vector<std::pair<std::string, Choice>>;


// Renders approval and question cards from models and checks their labels, previews, escapes and
// the answers their buttons give. Many tests read the element tree straight from the renderer;
// those about layout, scrolling or clicks put it in a ui::Window. FakeTime drives the card guard,
// and in some tests the animator too, so a test waits by adding to `now`. Its clock keeps a
// pointer to the object, which must therefore stay in place while the clock is in use. CardWindow
// tells the guard which card each frame draws, and RecordingActions collects the answers.
struct FakeTime {
  ui::Instant now = ui::Instant{} + 1h;
  ui::Clock clock() {
    return [this] { return now; };
  }
};

// Fills in what a card needs, so that a test sets only the fields it is about. `id` becomes the
// request's key, which answers carry and from which element ids are derived through card_key().
ApprovalCardModel card(std::string id, std::string_view tool, std::string what, std::string preview = "") {
  ApprovalCardModel m;
  m.key = std::move(id);
  m.tool = policy::tool_named(tool);
  m.what = std::move(what);
  m.preview = std::move(preview);
  m.until_quit_label = "allow reads in Taxes until you quit";
  m.agent_name = "Helper";
  m.agent_look = look::Look{"Helper", std::nullopt, std::nullopt, 1};
  return m;
}

// The button ids of a card in order, each with its label.
std::vector<std::string> buttons(const ui::Element& root) {
  std::vector<std::string> out;
  // The lookup follows this fixed list, so the result tells which buttons exist and what they say,
  // whatever their places in the tree. Ids that are absent are skipped.
  for (auto id :
       {"allow-once", "allow-folder", "allow-always", "deny", "ask-once", "ask-session", "ask-always", "ask-no"}) {
    if (const ui::Element* b = ui::find(root, id)) out.push_back(std::string(id) + "=" + texts(*b));
  }
  return out;
}

std::string lines_of(int count) {
  std::string out;
  for (int i = 1; i <= count; ++i) out += "line " + std::to_string(i) + "\n";
  return out;
}

class Cards : public ::testing::Test {
 protected:
  FakeTime time;
  // Declared after `time`, because members are initialised in order and the guard's clock reads
  // `time`.
  std::shared_ptr<CardGuard> guard = std::make_shared<CardGuard>(time.clock());
  std::shared_ptr<test::RecordingActions> actions = std::make_shared<test::RecordingActions>();

  // Takes the model by value, so adding the guard does not touch the caller's copy. The card is
  // built without a window, hence without layout.
  ui::Element approval(ApprovalCardModel m) {
    m.guard = guard;
    return render_approval_card(m, paper, *actions);
  }

  // The card in a 700 x 900 window with its whole preview open; the window reads `m` in each frame.
  std::unique_ptr<ui::Window> with_whole_preview(ApprovalCardModel& m) {
    // The callback holds `m` by reference, so the model must outlive the returned window. The box
    // is opened after the window exists because open_card_box() needs it; the caller then draws
    // the frames.
    auto window = std::make_unique<ui::Window>([&m, this] {
      m.guard = guard;
      return ui::div().w(ui::px(700)).child(render_approval_card(m, paper, *actions));
    });
    window->resize(700, 900);
    window->show();
    m.whole_preview = open_card_box(*window, m.preview);
    return window;
  }
};

TEST_F(Cards, LabelsFollowTheRequestAndABrowserOnlyByItsOwnMarker) {
  struct Case {
    std::string what;
    ApprovalCardModel model;
    std::vector<std::string> expected;
  };
  auto access = [](std::string share, bool lends) {
    ApprovalCardModel m = card("r1", "request_access", "reach ~/x (ask)");
    m.share_name = std::move(share);
    m.lends_browser = lends;
    return m;
  };
  auto browser = [](bool capability) {
    ApprovalCardModel m = card("r1", "browser", "run a script on example.org");
    m.browser_capability = capability;
    m.until_quit_label = "allow example.org until you quit";
    return m;
  };
  // The "allow-folder" id serves several answers: read only for a folder, this session for a
  // browser capability, and the until-quit label for other actions, with its first letter raised.
  // "allow-always" is expected for the capability alone.
  const Case cases[] = {
      {"lend the browser", access("", true), {"allow-once=Share my browser", "deny=Not now"}},
      {"a folder", access("Taxes", false), {"allow-once=Share as Taxes", "allow-folder=Read only", "deny=Not now"}},
      // The attack: a folder whose share name is "browser" is still a folder.
      {"a folder named browser",
       access("browser", false),
       {"allow-once=Share as browser", "allow-folder=Read only", "deny=Not now"}},
      {"a capability",
       browser(true),
       {"allow-once=Allow once", "allow-folder=This session", "allow-always=Always allow", "deny=No"}},
      {"another action",
       browser(false),
       {"allow-once=Allow once", "allow-folder=Allow example.org until you quit", "deny=No"}},
      {"a read",
       card("r1", "read", "read a.txt"),
       {"allow-once=Allow once", "allow-folder=Allow reads in Taxes until you quit", "deny=No"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(buttons(approval(c.model)), c.expected) << c.what;
  }
  // find() points into the tree that approval() returns, which ends with this statement, so the
  // element is copied to be used on the next line.
  ui::Element deny = *ui::find(approval(card("r1", "read", "x")), "deny");
  EXPECT_EQ(deny.style().text.color, paper.color(slot::kDanger));
  EXPECT_EQ(ui::find(approval(card("r1", "read", "x")), "allow-once")->style().background, paper.color(slot::kAccent));
}

TEST_F(Cards, TitleAndWaitingPill) {
  ApprovalCardModel m = card("r1", "read", "read notes.txt");
  // The texts of a tree are joined with "|"; "HE" is the agent's initials in front of the title.
  EXPECT_EQ(texts(approval(m)).substr(0, 28), "HE|Helper wants to read note");
  EXPECT_EQ(texts(approval(m)).find("waiting"), std::string::npos);
  m.queue_length = 3;
  // The pill leaves out the card on show: a queue of 3 is 2 more waiting.
  EXPECT_NE(texts(approval(m)).find("|+2 waiting|"), std::string::npos);

  // The broker names a path whole up to 4096 bytes: the title shows it whole, the file's own name at its end.
  std::string path = "docs";
  while (path.size() < 3880) path += "/dir" + std::to_string(path.size()) + "-segment";
  // The path stops growing at 3880 bytes or a little more, so with the file name it stays under
  // 4096. Each segment carries the length so far, so no two are alike.
  const std::string title = "Helper wants to write " + path + "/short.txt";
  EXPECT_NE(test::text_element(approval(card("r2", "write", "write " + path + "/short.txt")), title), nullptr);
}

TEST_F(Cards, PreviewLinesAreColouredAndSetInTheirFace) {
  const std::string diff = "--- a/notes.txt\n+++ b/notes.txt\n@@ -1 +1 @@\n-old\n+new\n";
  ui::Element c = approval(card("r1", "edit", "edit notes.txt", diff));
  struct Case {
    std::string line;
    std::size_t colour;
    bool mono;
  };
  // The first character decides: the file headers take the colours of removed and added lines, and
  // the hunk line is muted.
  for (const auto& k : {Case{"--- a/notes.txt", slot::kDanger, true}, Case{"+++ b/notes.txt", slot::kSuccess, true},
                        Case{"@@ -1 +1 @@", slot::kMuted, true}, Case{"-old", slot::kDanger, true},
                        Case{"+new", slot::kSuccess, true}}) {
    const ui::Element* t = test::text_element(c, k.line);
    ASSERT_NE(t, nullptr) << k.line;
    EXPECT_EQ(test::colour_of(c, t), paper.color(k.colour)) << k.line;
    EXPECT_EQ(test::family_of(c, t) == std::optional<QString>("JetBrains Mono"), k.mono) << k.line;
  }
  // Prose without a diff marker keeps the default face. A leading space marks a context line of a
  // diff, which is set in the fixed-width face.
  ui::Element plain = render_diff_line("Saves report.pdf", paper);
  EXPECT_EQ(plain.style().text.color, paper.color(slot::kMuted));
  EXPECT_FALSE(plain.style().text.family.has_value());
  EXPECT_EQ(render_diff_line(" context", paper).style().text.family, QString("JetBrains Mono"));

  struct Split {
    std::string preview;
    std::vector<std::string_view> lines;
  };
  // An empty preview has no lines, but a single line feed makes one empty line. A final line feed
  // opens no further line, a carriage return is dropped only before a line feed, and a lone one
  // stays in its line.
  for (const auto& s : {Split{"", {}}, Split{"\n", {""}}, Split{"a\r\nb", {"a", "b"}}, Split{"a\nb\n", {"a", "b"}},
                        Split{"a\rb", {"a\rb"}}}) {
    EXPECT_EQ(preview_lines(s.preview), s.lines) << s.preview;
  }
}

TEST_F(Cards, ACutPreviewSaysWhatIsLeftOutAndShowsItAll) {
  // The card shows 14 lines, so it reports 6 more for 20 and 186 more for 200.
  for (int count : {20, 200}) {
    ui::Element c = approval(card("r9", "run", "run a script", lines_of(count)));
    EXPECT_NE(test::text_element(c, "line 14"), nullptr);
    EXPECT_EQ(test::text_element(c, "line 15"), nullptr);
    const ui::Element* cut = ui::find(c, "preview-cut");
    ASSERT_NE(cut, nullptr) << count;
    EXPECT_EQ(texts(*cut), "… " + std::to_string(count - 14) + " more lines");
    EXPECT_EQ(texts(*ui::find(c, "preview-all")), "Show all");
  }
  // The two sides of the limit: 14 lines are shown without a toggle, and the 15th brings it, with
  // "line" in the singular.
  EXPECT_EQ(ui::find(approval(card("r9", "run", "x", lines_of(14))), "preview-cut"), nullptr);
  EXPECT_EQ(texts(*ui::find(approval(card("r9", "run", "x", lines_of(15))), "preview-cut")), "… 1 more line");

  // "Show all" asks for the whole preview of this request; the card then holds every line in a box that
  // scrolls, not past the window.
  ApprovalCardModel m = card("r9", "run", "run a script", lines_of(200));
  // The callback reads `m` in each frame, so the test can stand in for the root view by changing
  // the model and drawing again.
  ui::Window window([&] {
    m.guard = guard;
    return ui::div().w(ui::px(700)).child(render_approval_card(m, paper, *actions));
  });
  window.resize(700, 600);
  window.show();
  window.frame_now();
  QTest::mouseClick(&window, Qt::LeftButton, {}, window.bounds("preview-all")->center().toPoint());
  EXPECT_EQ(actions->previews, (std::vector<std::pair<std::string, bool>>{{"r9", true}}));
  // The click only recorded a request. The card opens once the model holds the box, which the test
  // puts there itself.
  m.whole_preview = open_card_box(window, m.preview);
  window.frame_now();
  const std::string box_id = "preview-" + std::to_string(card_key("r9"));
  ASSERT_NE(ui::find(window.tree(), box_id), nullptr);
  // The joined texts begin with lines parted by line feeds and not by "|", so the box holds many
  // lines in one text element.
  EXPECT_TRUE(texts(*ui::find(window.tree(), box_id)).starts_with("line 1\nline 2\n"));
  EXPECT_LE(window.bounds(box_id)->height(), 320);
  EXPECT_LE(window.bounds("card-in-" + std::to_string(card_key("r9")))->bottom(), 600);
  m.whole_preview->list->scroll_to_end();
  window.frame_now();
  window.frame_now();
  EXPECT_TRUE(texts(*ui::find(window.tree(), box_id)).ends_with("\nline 199\nline 200"))
      << texts(*ui::find(window.tree(), box_id));
  EXPECT_EQ(texts(*ui::find(window.tree(), "preview-cut")), "All 200 lines");
  QTest::mouseClick(&window, Qt::LeftButton, {}, window.bounds("preview-less")->center().toPoint());
  // The list still holds the earlier request to open, so only its last entry is compared.
  EXPECT_EQ(actions->previews.back(), (std::pair<std::string, bool>{"r9", false}));
}

// A preview line is shown whole however long (a long command, a deep path): the owner never answers for a
// line they could not read to its end.
TEST_F(Cards, ALineTheCardCutsShowsWholeInTheWholePreview) {
  // The command grows past 960 bytes, and its harmful part is added at the very end, where a
  // shortened line would hide it.
  std::string command = "$ echo";
  while (command.size() < 3 * 320) command += " step";
  command += " && rm -rf ~/work";
  const std::string preview = command + "\n(in work, stops after 60s)";
  const ui::Element closed = approval(card("r9", "run", "run a script", preview));
  // text_element() is asked for the full command, so a shortened line would not be found. With
  // only two lines in the preview, there is nothing for a toggle to open.
  ASSERT_NE(test::text_element(closed, command), nullptr) << "the line whole, in the card";
  EXPECT_EQ(ui::find(closed, "preview-all"), nullptr) << "nothing left out, nothing to open";
  EXPECT_EQ(ui::find(closed, "preview-cut"), nullptr);
}

// First lines too long to lay out in a frame (a line of 64 KiB, as the broker keeps a preview) show whole in
// a box of the card that lays out only the pieces in view, scrolled to their end like any body.
TEST_F(Cards, FirstLinesTooLongForAFrameShowWholeInTheirBox) {
  std::string line = "+";
  while (line.size() < 65536) line += "the agent wrote this line without a break ";
  line += "and it ends here";
  ApprovalCardModel m = card("r9", "write", "write notes.txt", "--- /dev/null\n+++ b/notes.txt\n" + line);
  // The rest of the test supplies `first_lines`, which makes sense only if this preview needs a
  // box, so a false here ends the test.
  ASSERT_TRUE(first_lines_in_box(m.preview));
  ui::Window window([&] {
    m.guard = guard;
    return ui::div().w(ui::px(700)).child(render_approval_card(m, paper, *actions));
  });
  window.resize(700, 900);
  window.show();
  m.first_lines = open_card_box(window, first_preview_lines(m.preview));
  window.frame_now();
  window.frame_now();
  const std::string box_id = "preview-" + std::to_string(card_key("r9"));
  const ui::Element* box = ui::find(window.tree(), box_id);
  ASSERT_NE(box, nullptr);
  // The line is 64 KiB, so this bound on the texts in the tree fails if the box builds elements
  // for all of it.
  EXPECT_LE(test::texts(*box).size(), 4 * kPieceBytes) << "what the box shows, not the whole line";
  EXPECT_EQ(ui::find(window.tree(), "preview-all"), nullptr);
  m.first_lines->list->scroll_to_end();
  window.frame_now();
  window.frame_now();
  EXPECT_TRUE(test::texts(*ui::find(window.tree(), box_id)).ends_with("and it ends here"));
  // The pieces, with the line feeds between them, are the lines as sent.
  const std::string_view first = first_preview_lines(m.preview);
  std::string joined;
  std::size_t at = 0;
  for (const auto& [from, to] : m.first_lines->pieces) {
    // Each step starts at the end of the previous piece, so the line feed between two pieces is
    // taken along. For pieces 0-13 and 14-30, the second step copies 13-30. A lost or doubled byte
    // would make the result differ from the preview.
    joined += std::string(first.substr(at, to - at));
    at = to;
  }
  EXPECT_EQ(joined, m.preview);
}

// Opened, the whole preview is the card's body itself: one scroller, never a box scrolling inside another.
TEST_F(Cards, TheWholePreviewIsTheCardsOneScroller) {
  ApprovalCardModel m = card("r9", "run", "run a script", lines_of(200));
  const auto shown_in = with_whole_preview(m);
  shown_in->frame_now();
  const ui::Element* card_row = ui::find(shown_in->tree(), "card-in-" + std::to_string(card_key("r9")));
  ASSERT_NE(card_row, nullptr);
  const std::string box_id = "preview-" + std::to_string(card_key("r9"));
  // Walks down from the card and returns how many scrolling elements enclose the box, or -1 if the
  // box is not there. The expected 0 thus also proves that the box was found.
  std::function<int(const ui::Element&, int)> scrollers_around = [&](const ui::Element& e, int around) -> int {
    // Tested before the element's own overflow is counted, so the box does not count itself.
    if (e.id_text() == box_id) return around;
    const int here = around + (e.style().overflow_y == ui::Overflow::Scroll ? 1 : 0);
    for (const auto& c : e.kids())
      if (const int found = scrollers_around(c, here); found >= 0) return found;
    return -1;
  };
  EXPECT_EQ(scrollers_around(*card_row, 0), 0) << "the whole preview's box inside a scroller of the card";
}

// The whole preview of a long change (the broker keeps 64 KiB of it) lays out what its box shows, not the
// whole change, in the frame that opens it and in each frame that scrolls it.
TEST_F(Cards, TheWholePreviewLaysOutWhatItsBoxShows) {
  std::string preview = "--- /dev/null\n+++ b/notes.txt\n@@ -0,0 +1,700 @@\n";
  // Numbered lines are added until the preview reaches 64 KiB, far more than the box can show at
  // once.
  for (int i = 1; preview.size() < 65536; ++i) {
    preview += "+line " + std::to_string(i) + ": the build printed its progress and went on with the next step\n";
  }
  ApprovalCardModel m = card("r9", "write", "write notes.txt", preview);
  const auto shown_in = with_whole_preview(m);
  ui::Window& window = *shown_in;
  const std::string box_id = "preview-" + std::to_string(card_key("r9"));
  auto laid_out = [&] {
    std::size_t bytes = 0;
    std::function<void(const ui::Element&)> walk = [&](const ui::Element& e) {
      // Only text elements with a finished layout count, so the sum measures the layout work of
      // the frame and not the size of the model.
      if (e.kind() == ui::Element::Kind::Text && e.laid.text) bytes += e.text().size();
      for (const auto& c : e.kids()) walk(c);
    };
    walk(*ui::find(window.tree(), box_id));
    return bytes;
  };
  window.frame_now();
  window.frame_now();
  ASSERT_NE(ui::find(window.tree(), box_id), nullptr);
  EXPECT_LE(laid_out(), 4 * kPieceBytes);
  const QPoint over = window.bounds(box_id)->center().toPoint();
  std::size_t most = 0;
  for (int i = 0; i < 20; ++i) {
    // Eight notches towards the end per event, sent 20 times, so the checks cover many places in
    // the text as well as its start.
    QWheelEvent e(over, window.mapToGlobal(over), QPoint(), QPoint(0, -120 * 8), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&window, &e);
    window.frame_now();
    // The largest single frame is kept, since an average would hide one frame that laid out the
    // whole change.
    most = std::max(most, laid_out());
  }
  EXPECT_LE(most, 4 * kPieceBytes) << "scrolling it";
}

// The cut lines and the whole preview are set alike, line under line, and nothing of the toggle is cut off.
TEST_F(Cards, TheCutAndTheWholePreviewShareOneFaceAndSpacingAndShowTheToggleWhole) {
  ApprovalCardModel m = card("r9", "run", "run a script", "plain words\n" + lines_of(40));
  ui::Window window([&] {
    m.guard = guard;
    return ui::div().w(ui::px(700)).child(render_approval_card(m, paper, *actions));
  });
  // The slide-in follows the test's clock, so it can be finished by moving `now` instead of really
  // waiting.
  window.animator().set_clock(time.clock());
  window.resize(700, 900);
  window.show();
  const std::string body_id = "card-body-" + std::to_string(card_key("r9"));
  struct Look {
    std::optional<QString> family;
    float pitch;  // from one line's top to the next one's
  };
  auto look = [&](const std::string& toggle) {
    // The first frame starts the slide and the second, a second later, draws the card at rest.
    // Pixels taken during the slide would be blended with what lies behind the card.
    window.frame_now();
    time.now += 1s;  // the card has slid in
    window.frame_now();
    const ui::Element* body = ui::find(window.tree(), body_id);
    EXPECT_NE(body, nullptr);
    // The ASSERT macros return nothing and cannot be used in a lambda that returns a value, so the
    // check is an EXPECT followed by an early return.
    if (!body) return Look{};
    EXPECT_EQ(body->laid.scroll_max, 0) << toggle << ": a tall window shows the body whole";
    EXPECT_GE(window.bounds(toggle)->top(), window.bounds(body_id)->bottom()) << toggle << ": under the scrolling body";
    // The toggle's lower edge, a line of the border colour, is drawn.
    const QRectF t = *window.bounds(toggle);
    const QImage shot = window.grab().toImage();
    // Half a pixel above the bottom is the middle of the last pixel row: a bottom of 412 gives
    // 411.5, hence row 411.
    const QColor edge = shot.pixelColor(static_cast<int>(t.center().x()),
                                        static_cast<int>(std::floor(t.bottom() - 0.5)));
    // Adds up the differences of the three channels. The edge only has to be nearer to the border
    // colour than to the card's own, so slight blending does not fail the test.
    auto distance = [&](QColor c) {
      return std::abs(edge.red() - c.red()) + std::abs(edge.green() - c.green()) + std::abs(edge.blue() - c.blue());
    };
    EXPECT_LT(distance(paper.color(slot::kBorder)), distance(paper.color(slot::kRaised)))
        << toggle << " " << edge.name().toStdString();
    const ui::Element* first = test::text_element(*body, "plain words");
    const ui::Element* chunk = first;
    // The cut card has one text per line, so "plain words" is found by itself. In the whole
    // preview it is part of a longer text, which leaves `first` null.
    if (!first) {  // the whole preview: its lines in texts of many lines each
      std::function<const ui::Element*(const ui::Element&)> text_of = [&](const ui::Element& e) -> const ui::Element* {
        if (e.kind() == ui::Element::Kind::Text) return &e;
        for (const auto& c : e.kids())
          if (auto* t = text_of(c)) return t;
        return nullptr;
      };
      const ui::Element* box = ui::find(*body, "preview-" + std::to_string(card_key("r9")));
      EXPECT_NE(box, nullptr);
      if (!box) return Look{};
      chunk = text_of(*box);
      // A text of many lines gives its pitch as height over line count, which can be compared with
      // the distance between two separate lines below.
      return Look{test::family_of(*body, chunk),
                  static_cast<float>(chunk->laid.rect.height() / chunk->laid.text->layout.lineCount())};
    }
    const ui::Element* second = test::text_element(*body, "line 1");
    return Look{test::family_of(*body, first), static_cast<float>(second->laid.rect.top() - first->laid.rect.top())};
  };
  const Look cut = look("preview-all");
  m.whole_preview = open_card_box(window, m.preview);
  const Look whole = look("preview-less");
  EXPECT_EQ(cut.family, std::optional<QString>("JetBrains Mono"));
  EXPECT_EQ(whole.family, cut.family);
  EXPECT_NEAR(cut.pitch, whole.pitch, 1.0f);
}

// Each piece of the whole preview colours its lines as the card does, a piece that goes on with a long line
// in that line's colour.
TEST_F(Cards, TheWholePreviewKeepsTheColoursAndEscapesOfItsLines) {
  // One byte longer than three pieces, so the line needs a fourth and the later pieces begin
  // without the "+".
  const std::string long_line = "+" + std::string(3 * kPieceBytes, 'x');
  ApprovalCardModel m = card("r1", "edit", "edit a.txt", lines_of(20) + "-gone\n+add\u202E ed\r\n" + long_line + "\n");
  // This window is only there for open_card_box(); the card itself is rendered outside it and read
  // as a tree.
  ui::Window window([] { return ui::div(); });
  m.whole_preview = open_card_box(window, m.preview);
  ui::Element c = approval(m);
  const ui::Element* box = ui::find(c, "preview-" + std::to_string(card_key("r1")));
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(test::family_of(c, box), std::optional<QString>("JetBrains Mono"));
  std::vector<const ui::Element*> pieces;
  std::function<void(const ui::Element&)> walk = [&](const ui::Element& e) {
    if (e.kind() == ui::Element::Kind::Text) pieces.push_back(&e);
    for (const auto& k : e.kids()) walk(k);
  };
  walk(*box);
  // Division rounded up: 3 x kPieceBytes + 1 bytes make 4 pieces, so 6 texts are expected in all.
  const std::size_t long_pieces = (long_line.size() + kPieceBytes - 1) / kPieceBytes;
  ASSERT_EQ(pieces.size(), 2 + long_pieces) << "16 lines, the 6 lines before the long one, the long line";
  // Finds the colour of the run that covers the first byte of `needle`. Runs are half-open ranges
  // and a later one wins. A missing needle or an uncovered byte gives an empty result, which
  // equals none of the expected colours.
  auto colour_at = [&](const ui::Element& piece, std::string_view needle) -> std::optional<QColor> {
    const std::size_t at = piece.text().find(needle);
    std::optional<QColor> found;
    for (const auto& r : piece.runs())
      if (r.start <= at && at < r.end) found = r.color;
    return found;
  };
  const ui::Element& lines = *pieces[1];
  EXPECT_EQ(colour_at(lines, "line 17"), paper.color(slot::kMuted));
  EXPECT_EQ(colour_at(lines, "-gone"), paper.color(slot::kDanger));
  EXPECT_EQ(colour_at(lines, "+add"), paper.color(slot::kSuccess));
  EXPECT_EQ(colour_at(lines, " ed"), paper.color(slot::kSuccess));
  // The escape stands out in the danger colour, although the added line around it is in the
  // success colour.
  EXPECT_EQ(colour_at(lines, "\\u{202e}"), paper.color(slot::kDanger));
  EXPECT_TRUE(lines.text().ends_with("\\u{202e} ed")) << "no carriage return before the line feed";
  EXPECT_EQ(lines.text().find("\u202E"), std::string::npos);
  std::string long_shown;
  for (std::size_t i = 2; i < pieces.size(); ++i) {
    long_shown += pieces[i]->text();
    // Only the first of these pieces starts with "+", so the others must take the colour from the
    // line they continue.
    EXPECT_EQ(colour_at(*pieces[i], "x"), paper.color(slot::kSuccess)) << "piece " << i;
  }
  EXPECT_EQ(long_shown, long_line);
}

TEST_F(Cards, InvisibleCharactersAreShownAsEscapes) {
  // U+202E makes the text after it run from right to left, so a file name could be read as
  // something it is not.
  const std::string rlo = "\u202E";
  ui::Element c = approval(card("r1", "run", "run cat " + rlo + "txt.exe", "$ cat " + rlo + "txt.exe\u200B"));
  const std::string all = texts(c);
  EXPECT_EQ(all.find(rlo), std::string::npos);
  EXPECT_EQ(all.find("\u200B"), std::string::npos);
  EXPECT_NE(all.find("Helper wants to run cat \\u{202e}txt.exe"), std::string::npos) << all;
  const ui::Element* line = test::text_element(c, "$ cat \\u{202e}txt.exe\\u{200b}");
  ASSERT_NE(line, nullptr) << all;
  // One run for each of the two escapes; the ordinary text between them has none.
  ASSERT_EQ(line->runs().size(), 2u);
  EXPECT_EQ(line->runs()[0].color, paper.color(slot::kDanger));
  EXPECT_EQ(line->runs()[0].weight, 700);

  ApprovalCardModel share = card("r2", "request_access", "reach ~/x (ask)", "Why: to\n+ help");
  share.share_name = "Ta\u2066xes";
  ui::Element s = approval(share);
  EXPECT_EQ(texts(*ui::find(s, "allow-once")), "Share as Ta\\u{2066}xes");
  // A folder request's reason is one paragraph, never coloured as a diff.
  const ui::Element* reason = ui::find(s, "preview-reason");
  ASSERT_NE(reason, nullptr);
  // The reason stays a single text: its line feed is shown as a visible \n, so "+ help" cannot
  // pass for an added line of a diff.
  EXPECT_EQ(texts(*reason), "Why: to\\n+ help");
  EXPECT_EQ(reason->style().text.color, paper.color(slot::kMuted));
  EXPECT_EQ(test::text_element(s, "+ help"), nullptr);

  const std::string asked = "Delete " + rlo + "all?";
  QuestionCardModel q{"q1", asked, "Helper", guard};
  // The 34 characters reach the first letter of the "Yes, once" button, so nothing stands between
  // the question and the answers.
  EXPECT_EQ(texts(render_question_card(q, paper, *actions)).substr(0, 34), "Helper asks:|Delete \\u{202e}all?|Y");
}

TEST_F(Cards, LongLinesWrapInsideTheCard) {
  // A word without spaces offers no ordinary place to break, so it would run out of the card
  // unless the layout may break inside it.
  const std::string long_word(600, 'x');
  ApprovalCardModel m = card("r1", "request_access", "reach ~/" + long_word, "+" + long_word + "\n" + long_word);
  // The tool is changed to Run after the card is made, so the long lines are drawn as a preview
  // and not as a folder request's reason. The second model puts its long name on a button instead.
  m.tool = policy::Tool::Run;
  ApprovalCardModel share = card("r2", "request_access", "reach it");
  share.share_name = std::string(300, 'n');
  for (auto* model : {&m, &share}) {
    ui::Window window([&] {
      model->guard = guard;
      return ui::div().w(ui::px(500)).child(render_approval_card(*model, paper, *actions));
    });
    window.resize(500, 800);
    window.show();
    window.frame_now();
    const QRectF outer = *window.bounds("card-in-" + std::to_string(card_key(model->key)));
    const ui::Element* row = ui::find(window.tree(), "card-in-" + std::to_string(card_key(model->key)));
    // The row spans the window's width and its first child is the card itself, whose right edge is
    // the limit for the texts and the button.
    const QRectF inner = row->kids().front().laid.rect;
    EXPECT_LE(inner.right(), outer.right());
    std::function<void(const ui::Element&)> walk = [&](const ui::Element& e) {
      if (e.kind() == ui::Element::Kind::Text) {
        // Half a pixel is allowed for rounding in the text layout.
        EXPECT_LE(e.laid.rect.right(), inner.right() + 0.5) << e.text().substr(0, 20);
      }
      for (const auto& k : e.kids()) walk(k);
    };
    walk(*row);
    EXPECT_LE(window.bounds("allow-once")->right(), inner.right());
  }
}

// A window that draws one card, and tells the card's guard which card each frame draws, as the root
// view does.
class CardWindow : public Cards {
 protected:
  std::optional<ApprovalCardModel> shown;
  std::optional<QuestionCardModel> asked;
  // In each frame the guard hears the key before the card is rendered, and cleared() when there is
  // none. An approval is drawn before a question if both are set. The members the callback reads
  // are declared above the window, so they exist before it and outlive it.
  ui::Window window{[this] {
    ui::Element root = ui::div().w(ui::px(700)).padding_top(ui::px(40)).flex_col();
    if (shown) {
      guard->drawn(shown->key);
      shown->guard = guard;
      root.add_child(render_approval_card(*shown, paper, *actions));
    } else if (asked) {
      guard->drawn(asked->key);
      asked->guard = guard;
      root.add_child(render_question_card(*asked, paper, *actions));
    } else {
      guard->cleared();
    }
    return root;
  }};

  void SetUp() override {
    // Set before the first frame, so that the slide-in is timed by the same clock as the guard.
    window.animator().set_clock(time.clock());
    window.resize(700, 400);
    window.show();
  }
  // Gives the position in the last drawn frame, so a model changed since then has no effect on
  // where the click goes.
  QPoint at(std::string_view id) { return window.bounds(id)->center().toPoint(); }
  void click(std::string_view id) { QTest::mouseClick(&window, Qt::LeftButton, {}, at(id)); }
  // Draws at once, so the card's wait begins at the current value of `now`.
  void show(ApprovalCardModel m) {
    shown = std::move(m);
    window.frame_now();
  }
};

// The card is drawn at 0 ms, the clicks at 100 and 400 ms are dropped, and the one at 550 ms
// answers. The redraw at 100 ms must not restart the wait, or only 450 ms would have passed by
// then.
TEST_F(CardWindow, AClickBeforeTheCardWasSeenForHalfASecondIsIgnored) {
  show(card("r1", "read", "read a.txt"));
  time.now += 100ms;
  window.frame_now();
  click("allow-once");
  time.now += 300ms;
  click("allow-once");
  EXPECT_TRUE(actions->requests.empty());
  time.now += 150ms;
  click("allow-once");
  EXPECT_EQ(actions->requests, (Answers{{"r1", Choice::Once}}));
}

TEST_F(CardWindow, EachButtonAnswersItsChoiceForTheRequestItWasDrawnFor) {
  ApprovalCardModel m = card("req-7", "browser", "run a script on example.org");
  m.browser_capability = true;
  show(m);
  time.now += 600ms;
  // Nothing takes the card away after an answer here, so one drawn card can take all four clicks.
  // The answers must arrive in click order, each with the request's own key.
  for (auto id : {"allow-once", "allow-folder", "allow-always", "deny"}) click(id);
  EXPECT_EQ(
      actions->requests,
      (Answers{
          {"req-7", Choice::Once}, {"req-7", Choice::UntilQuit}, {"req-7", Choice::FromNowOn}, {"req-7", Choice::No}}));
  EXPECT_GE(actions->redraws, 4);
}

TEST_F(CardWindow, AReleaseWhosePressBeganBeforeTheCardNeverAnswersIt) {
  show(card("A", "read", "read a.txt"));
  time.now += 2s;
  QTest::mousePress(&window, Qt::LeftButton, {}, at("allow-once"));
  // While the button is held, A is withdrawn and B takes its place under the pointer; the owner lets go
  // after B's wait is over.
  show(card("B", "run", "run rm -rf ~"));
  // Two seconds rule out the wait as the reason for the silence. Both cards have a button with the
  // id "allow-once" in the same place, so what blocks the answer has to be the request the press
  // began on.
  time.now += 2s;
  window.frame_now();
  QTest::mouseRelease(&window, Qt::LeftButton, {}, at("allow-once"));
  EXPECT_TRUE(actions->requests.empty());

  // A press held across redraws of the same card still counts.
  QTest::mousePress(&window, Qt::LeftButton, {}, at("deny"));
  window.frame_now();
  QTest::mouseRelease(&window, Qt::LeftButton, {}, at("deny"));
  EXPECT_EQ(actions->requests, (Answers{{"B", Choice::No}}));
}

TEST_F(CardWindow, TheSecondClickOfADoubleClickNeverApprovesTheNextRequest) {
  show(card("A", "read", "read a.txt"));
  time.now += 2s;
  window.frame_now();
  // The root view answers A and draws the next question at once.
  actions->on_answer = [&] { shown = card("B", "run", "run rm -rf ~"); };
  click("allow-once");
  // Draws B, whose wait starts now; the second click comes 150 ms later and falls inside it.
  window.frame_now();
  time.now += 150ms;
  click("allow-once");
  EXPECT_EQ(actions->requests, (Answers{{"A", Choice::Once}}));

  // Without a frame in between, the second click lands on A's stale card and names A, never B.
  shown = card("C", "read", "read c.txt");
  window.frame_now();
  time.now += 2s;
  // Replaces the callback set for A, which would otherwise bring B back when C is answered.
  actions->on_answer = [&] { shown = card("D", "run", "run rm -rf ~"); };
  click("allow-once");
  // `shown` already holds D but no frame has drawn it, so the buttons still belong to C and the
  // click names C a second time.
  click("allow-once");
  EXPECT_EQ(actions->requests, (Answers{{"A", Choice::Once}, {"C", Choice::Once}, {"C", Choice::Once}}));
}

TEST_F(CardWindow, QuestionCardWaitsToo) {
  // The guard is left null here because the window's callback sets it in each frame.
  asked = QuestionCardModel{"q-3", "May I push to main?", "Helper", nullptr};
  window.frame_now();
  EXPECT_EQ(buttons(window.tree()), (std::vector<std::string>{"ask-once=Yes, once", "ask-session=Yes, this session",
                                                              "ask-always=Always", "ask-no=No"}));
  // No time has passed since the card was drawn, so this click has to be dropped.
  click("ask-once");
  EXPECT_TRUE(actions->questions.empty());
  time.now += 600ms;
  for (auto id : {"ask-once", "ask-session", "ask-always", "ask-no"}) click(id);
  EXPECT_EQ(
      actions->questions,
      (Answers{{"q-3", Choice::Once}, {"q-3", Choice::UntilQuit}, {"q-3", Choice::FromNowOn}, {"q-3", Choice::No}}));
  EXPECT_EQ(ui::find(window.tree(), "ask-no")->style().text.color, paper.color(slot::kDanger));
}

TEST_F(CardWindow, ACardWithoutAGuardNeverAnswers) {
  ApprovalCardModel m = card("r1", "read", "read a.txt");
  // This callback sets no guard, unlike those of the other windows. The clock is moved two seconds
  // on below, so the missing answer cannot be put down to the wait.
  ui::Window bare([&] { return ui::div().w(ui::px(600)).child(render_approval_card(m, paper, *actions)); });
  bare.resize(600, 300);
  bare.show();
  bare.frame_now();
  time.now += 2s;
  QTest::mouseClick(&bare, Qt::LeftButton, {}, bare.bounds("allow-once")->center().toPoint());
  EXPECT_TRUE(actions->requests.empty());
}

// A request's whole preview opens at its first line, never where the owner left an earlier request's.
TEST_F(CardWindow, TheWholePreviewOfTheNextRequestOpensAtItsTop) {
  window.resize(700, 600);
  auto whole = [&](std::string id) {
    ApprovalCardModel m = card(std::move(id), "run", "run a script", lines_of(200));
    // Each request gets a box of its own, so the place A was scrolled to is not carried into B's.
    m.whole_preview = open_card_box(window, m.preview);
    return m;
  };
  // Looks the box up on each call, because a frame replaces the tree and with it the element found
  // before.
  auto box = [&](std::string_view id) { return ui::find(window.tree(), "preview-" + std::to_string(card_key(id))); };
  show(whole("A"));
  ASSERT_NE(box("A"), nullptr);
  const QPoint over = box("A")->laid.rect.center().toPoint();
  for (int i = 0; i < 20; ++i) {
    QWheelEvent e(over, window.mapToGlobal(over), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&window, &e);
  }
  window.frame_now();
  // Without this check the last expectation would also hold if the wheel had scrolled nothing.
  ASSERT_FALSE(texts(*box("A")).starts_with("line 1\n")) << "the owner scrolled A's preview";
  show(whole("B"));
  ASSERT_NE(box("B"), nullptr);
  EXPECT_TRUE(texts(*box("B")).starts_with("line 1\n")) << "B's first lines are scrolled out of sight";
}

TEST_F(CardWindow, ACardSlidesInOncePerRequest) {
  auto opacity = [&](std::string_view id) {
    return ui::find(window.tree(), "card-in-" + std::to_string(card_key(id)))->style().opacity;
  };
  show(card("A", "read", "read a.txt"));
  // `now` has not moved since the card's first frame, so the slide is at its start and the card is
  // still fully transparent.
  EXPECT_FLOAT_EQ(opacity("A"), 0);
  time.now += 300ms;
  window.frame_now();
  EXPECT_FLOAT_EQ(opacity("A"), 1);
  window.frame_now();
  EXPECT_FLOAT_EQ(opacity("A"), 1) << "a redraw does not replay the slide";
  // The same description and preview under another request id is another card.
  show(card("B", "read", "read a.txt"));
  // The animation goes by the request's key, so B starts from 0 although its text equals A's,
  // whose slide is over.
  EXPECT_FLOAT_EQ(opacity("B"), 0);
}

}  // namespace
}  // namespace parvisel::views
