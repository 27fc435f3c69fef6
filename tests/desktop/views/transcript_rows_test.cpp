// Transcript rows through a real window and message list: ids and wrapping, the arrival slide, long press
// and drag, the double-click heart, clicks that close the bar, the group toggle, the message menu (which
// must act on the item that was right-clicked even when the list changed under it), and selectable bodies.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <memory>
#include <set>

#include "desktop/ui/virtual_list.hpp"
#include "desktop/ui/window.hpp"
#include "desktop/views/fonts.hpp"
#include "desktop/views/theme.hpp"
#include "desktop/views/transcript_rows.hpp"
#include "tests/desktop/views/tree_probe.hpp"

namespace parvisel::views {
namespace {

using namespace std::chrono_literals;
using ui::percent;
using ui::px;

using test::message;

// The row fields of the root view and its 450 ms reaction delay, on the test's clock.
struct RowDesk : Actions {
  // Tests name these rows by index and by the numbers given here: messages appear as "rx-msg-"
  // plus 10, 11 or 12, and the group answers to its id 7. The status carries no number of its own.
  std::deque<chat::Item> items{
      message(10, "instance", "first message from the agent"),                    // 0
      message(11, "seat", "my reply"),                                            // 1
      chat::Item{chat::Item::Status{"connected"}},                                // 2
      chat::Item{chat::Item::Notes{{"✓ read a.txt", "✗ run make: failed"}, 7}},  // 3
      message(12, "instance", "the newest message, with words to select"),       // 4
  };
  bool revision_known = true;
  // The message whose reaction bar is open, or empty for none. Since it holds a single seq,
  // opening one bar closes any other.
  std::optional<std::int64_t> bar;
  std::optional<PendingPress> pending;
  bool long_press = false;
  std::optional<MenuTarget> menu;
  std::set<std::uint64_t> expanded;
  ArrivalMarker arrival;
  float text_scale = 1.0f;
  // Starting an hour in leaves room for marks set before now, such as now - 2001ms, without going
  // below the clock's zero.
  ui::Instant now = ui::Instant{} + 1h;
  // Each entry holds a due time and a seq. Ending a press removes nothing here; advance() decides
  // by `pending` whether a due entry still counts.
  std::vector<std::pair<ui::Instant, std::int64_t>> timers;
  std::vector<std::string> log;
  // Not owned, and null outside the fixture's lifetime or for a desk that never had a window, so
  // redraw() checks it.
  ui::Window* window = nullptr;

  void redraw() override {
    if (window) window->refresh();
  }
  void delay_reactions(std::uint64_t seq, float x, float y) override {
    pending = PendingPress{static_cast<std::int64_t>(seq), x, y};
    timers.emplace_back(now + 450ms, static_cast<std::int64_t>(seq));
    log.push_back("delay " + std::to_string(seq));
  }
  // Not logged, so the expected logs in the tests show no trace of a press being ended.
  void end_press() override { pending.reset(); }
  void clear_long_press() override {
    long_press = false;
    log.push_back("clear_long_press");
  }
  void show_reactions(std::uint64_t seq) override {
    const auto s = static_cast<std::int64_t>(seq);
    // This is a toggle: with the bar at 12, a call for 12 closes it and a call for 10 moves it to
    // 10. The log line is the same for opening and closing.
    bar = bar == s ? std::nullopt : std::optional(s);
    log.push_back("show_reactions " + std::to_string(seq));
  }
  void react(std::uint64_t seq, std::string emoji) override {
    bar.reset();
    log.push_back("react " + std::to_string(seq) + " " + emoji);
  }
  void toggle_group(std::uint64_t id) override {
    // erase() returns how many ids it removed, so 0 means the group was closed and is now opened.
    if (!expanded.erase(id)) expanded.insert(id);
    log.push_back("toggle_group " + std::to_string(id));
  }
  void set_menu_target(MenuTarget t) override { menu = std::move(t); }
  // set_menu_target() must have run first, because `menu` is dereferenced unchecked. The text is
  // looked up in the items as they are when the action fires, not when the menu opened.
  void copy_message() override { log.push_back("copy " + menu_message_text(items, *menu).value_or("(none)")); }
  void quote_message() override { log.push_back("quote " + menu_message_text(items, *menu).value_or("(none)")); }

  // Time passes; due reaction delays run as the root view's task does.
  void advance(std::chrono::milliseconds d) {
    now += d;
    // The move empties `timers`, so entries that are not yet due can be put back into it while the
    // loop walks the old ones.
    auto due = std::move(timers);
    for (auto& [at, seq] : due) {
      if (at > now) {
        timers.emplace_back(at, seq);
        continue;
      }
      // The entry acts only if a press on the same message is still pending. After a release or a
      // drag `pending` is empty, and the due entry is simply dropped.
      if (pending && pending->seq == seq) {
        pending.reset();
        long_press = true;
        // show_reactions() toggles, so calling it for a bar that is already open would close it
        // under the held press.
        if (bar != seq) show_reactions(static_cast<std::uint64_t>(seq));
      }
    }
  }

  // Builds a row afresh from the desk's present state on each call, so a test changes a field,
  // draws a frame and sees the effect. The selection is passed in because the fixture owns it.
  std::optional<RowModel> model(std::size_t row, const std::optional<ui::TextSelection>& selection) const {
    RowModel m;
    m.index = row;
    m.entry = entry_model(items, row, look::Look{"Helper Bot", std::nullopt, std::nullopt, 1}, true, false, expanded,
                          "/nonexistent");
    m.entry.selection = selection;
    m.text_scale = text_scale;
    m.arriving = row_arrives(arrival, row, now);
    // Empty for rows that are not messages, and for every row while the revision is unknown. The
    // row then gets no reaction parts and goes by its index.
    m.reaction_seq = reaction_seq(items, row, revision_known);
    if (m.reaction_seq) {
      m.reactions = ui::div().id("reactions", static_cast<std::uint64_t>(*m.reaction_seq)).h(px(4));
      // The bar of every message is in the tree, hidden unless it is the open one, so finding
      // "bar-12" does not mean that it shows.
      m.reaction_bar = ui::div().id("bar", static_cast<std::uint64_t>(*m.reaction_seq)).hidden(bar != m.reaction_seq);
    }
    m.bar_target = bar;
    m.pending_press = pending;
    m.long_press = long_press;
    return m;
  }
};

class Rows : public ::testing::Test {
 protected:
  // The list and the selection both need the window, so they are made in the body. Until the list
  // exists, render() returns a bare root.
  Rows() : window([this] { return render(); }) {
    register_fonts();
    desk->window = &window;
    // Animations read the desk's clock too, so advance() moves the slide and the long press
    // together and no result depends on real time.
    window.animator().set_clock([this] { return desk->now; });
    // The list keeps its own row count. A test that adds or removes items must tell it through
    // reset() or insert() before the next frame.
    list = std::make_shared<ui::ListState>(window, desk->items.size(), 40);
    selection.emplace(window);
    window.resize(1000, 600);
    window.show();
    frame();
  }
  ~Rows() override { desk->window = nullptr; }

  ui::Element render() {
    ui::Element root = ui::div().w(percent(100)).h(percent(100)).flex_col().font_family(family(kFontText));
    if (!list) return root;
    return std::move(root).child(
        ui::virtual_list(list, feed_row_builder([this](std::size_t row) { return desk->model(row, selection); },
                                                kPalettes[0], *desk))
            .id("chat")
            .flex_1()
            .min_h(px(0)));
  }
  // Handles waiting Qt events first, then draws, so that the tree and the bounds match the state a
  // test has just set. Call it before looking up elements.
  void frame() {
    QApplication::processEvents();
    window.frame_now();
  }
  // A missing id fails the test without stopping it, and the point falls back to 0,0.
  QPoint centre(const std::string& id) const {
    auto r = window.bounds(id);
    EXPECT_TRUE(r.has_value()) << id;
    return r.value_or(QRectF()).center().toPoint();
  }
  void move_to(QPoint to) {
    // A move has no button of its own; the held left button goes in the buttons argument, which is
    // what makes this a drag.
    QMouseEvent move(QEvent::MouseMove, to, window.mapToGlobal(to), Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &move);
  }
  // Empties the log as it returns it, so each check sees only the calls since the one before.
  std::vector<std::string> take() { return std::exchange(desk->log, {}); }
  // As a window system sends one: press, release, double-click press, release.
  void double_click(QPoint at) {
    QTest::mouseClick(&window, Qt::LeftButton, {}, at);
    frame();
    QTest::mouseDClick(&window, Qt::LeftButton, {}, at);
    QTest::mouseRelease(&window, Qt::LeftButton, {}, at);
    frame();
  }
  QMenu* open_menu() const {
    QMenu* found = nullptr;
    for (QMenu* m : window.findChildren<QMenu*>()) {
      if (m->isVisible()) found = m;
    }
    return found;
  }

  std::shared_ptr<RowDesk> desk = std::make_shared<RowDesk>();
  std::shared_ptr<ui::ListState> list;
  std::optional<ui::TextSelection> selection;
  // Declared last, so it is destroyed first, while the desk, list and selection that its render
  // callback reads still exist.
  ui::Window window;
};

TEST_F(Rows, EachRowWrapsItsEntryUnderItsIds) {
  desk->text_scale = 1.2f;
  frame();
  // Reaction rows are named by their message, the others by their index.
  for (const auto& [row, inner] : std::vector<std::pair<int, std::string>>{
           {0, "rx-msg-10"}, {1, "rx-msg-11"}, {2, "feedrow-2"}, {3, "feedrow-3"}, {4, "rx-msg-12"}}) {
    SCOPED_TRACE(inner);
    const ui::Element* outer = ui::find(window.tree(), "row-" + std::to_string(row));
    ASSERT_NE(outer, nullptr);
    EXPECT_FLOAT_EQ(*outer->style().text.size->resolve(0), 18.0f);
    const ui::Element* box = ui::find(*outer, inner);
    ASSERT_NE(box, nullptr);
    const QRectF r = *window.bounds(inner);
    EXPECT_LE(r.width(), kRowMaxWidthPx + 0.5);
    EXPECT_NEAR(r.center().x(), 500, 1) << "centred in a wide window";
  }
  // The reaction parts follow the entry inside the message's box.
  const ui::Element* box = ui::find(window.tree(), "rx-msg-12");
  const auto& kids = box->kids();
  // Must stop the test here: the indexes below count back from the end, and with fewer than three
  // children the unsigned subtraction would wrap.
  ASSERT_GE(kids.size(), 3u);
  EXPECT_EQ(kids[kids.size() - 2].id_text(), "reactions-12");
  EXPECT_EQ(kids[kids.size() - 1].id_text(), "bar-12");
  EXPECT_NE(ui::find(kids[kids.size() - 3], "msg-12"), nullptr) << "the entry comes first";

  // Before the thread's reactions revision is known every row is plain, messages included.
  desk->revision_known = false;
  frame();
  EXPECT_NE(ui::find(window.tree(), "feedrow-4"), nullptr);
  EXPECT_EQ(ui::find(window.tree(), "rx-msg-12"), nullptr);
  EXPECT_EQ(ui::find(window.tree(), "reactions-12"), nullptr);
}

TEST_F(Rows, AnArrivedRowSlidesInOnceAndNotWhenDrawnLate) {
  // Reads the opacity of the row's first child. A row that is not in the tree gives -1, which
  // fails the checks below.
  auto slide = [&](std::size_t row) {
    const ui::Element* outer = ui::find(window.tree(), "row-" + std::to_string(row));
    return outer ? outer->kids().front().style().opacity : -1.0f;
  };
  // The second value is the row that arrives and the third the time of the mark.
  desk->arrival = ArrivalMarker{5, 4, desk->now};
  frame();
  EXPECT_FLOAT_EQ(slide(4), 0.0f) << "starts faded";
  EXPECT_FLOAT_EQ(slide(3), 1.0f);
  desk->advance(100ms);
  frame();
  EXPECT_GT(slide(4), 0.5f);
  EXPECT_LT(slide(4), 1.0f);
  desk->advance(300ms);
  frame();
  EXPECT_FLOAT_EQ(slide(4), 1.0f);
  desk->advance(500ms);
  frame();
  EXPECT_FLOAT_EQ(slide(4), 1.0f) << "a redraw does not replay it";

  // A row first drawn more than 2 s after its arrival was marked stands still.
  desk->items.push_back(message(13, "instance", "late"));
  list->reset(desk->items.size());
  desk->arrival = ArrivalMarker{6, 5, desk->now - 2001ms};
  frame();
  EXPECT_FLOAT_EQ(slide(5), 1.0f);
  EXPECT_TRUE(row_arrives(ArrivalMarker{5, 4, desk->now + 1s}, 4, desk->now)) << "a clock behind the mark is fresh";
  EXPECT_FALSE(row_arrives(ArrivalMarker{5, 4, desk->now}, 3, desk->now));
}

TEST_F(Rows, AHeldPressOpensTheBarAndTheNextClickClosesIt) {
  const QPoint at = centre("rx-msg-12");
  QTest::mousePress(&window, Qt::LeftButton, {}, at);
  frame();
  ASSERT_TRUE(desk->pending.has_value());
  EXPECT_EQ(desk->pending->seq, 12);
  EXPECT_FLOAT_EQ(desk->pending->x, static_cast<float>(at.x()));
  // Exactly 450 ms is enough, because advance() holds back only entries whose time is later than
  // now.
  desk->advance(450ms);
  frame();
  EXPECT_EQ(desk->bar, 12);
  // The release that ends the long press keeps the bar open.
  QTest::mouseRelease(&window, Qt::LeftButton, {}, at);
  frame();
  EXPECT_EQ(desk->bar, 12);
  EXPECT_FALSE(desk->long_press);
  // The next click on any message row closes it.
  QTest::mouseClick(&window, Qt::LeftButton, {}, centre("rx-msg-10"));
  frame();
  EXPECT_EQ(desk->bar, std::nullopt);
  // The first "show_reactions 12" is the timer opening the bar and the second is the click on
  // message 10 closing it. That click's press also starts a delay of its own, hence "delay 10"
  // before it.
  EXPECT_EQ(take(), (std::vector<std::string>{"delay 12", "show_reactions 12", "clear_long_press", "delay 10",
                                              "show_reactions 12"}));
}

TEST_F(Rows, ADragOrAnEarlyReleaseEndsTheLongPress) {
  struct Case {
    const char* what;
    QPoint move;
    bool release_first;
    bool opens;
  };
  // The first case moves 6 px on both axes, about 8.5 px in a straight line, and still counts as
  // held. So the limit applies to each axis, not to the distance.
  const Case cases[] = {
      {"a 6 px move keeps it", {6, -6}, false, true},
      {"a 7 px move ends it", {0, 7}, false, false},
      {"a release before 450 ms ends it", {0, 0}, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The first case leaves the bar open at 12, which would make the later cases look as if they
    // had opened it.
    desk->bar.reset();
    desk->long_press = false;
    const QPoint at = centre("rx-msg-12");
    QTest::mousePress(&window, Qt::LeftButton, {}, at);
    frame();
    if (c.release_first) QTest::mouseRelease(&window, Qt::LeftButton, {}, at);
    move_to(at + c.move);
    frame();
    desk->advance(450ms);
    frame();
    EXPECT_EQ(desk->bar.has_value(), c.opens);
    if (!c.release_first) QTest::mouseRelease(&window, Qt::LeftButton, {}, at + c.move);
    frame();
    EXPECT_FALSE(desk->pending.has_value());
  }
}

TEST_F(Rows, DraggingOverABodySelectsItsTextAndIsNoLongPress) {
  const ui::Element* body = ui::find(window.tree(), "msg-12");
  ASSERT_NE(body, nullptr);
  ASSERT_NE(body->attachments(), nullptr);
  EXPECT_EQ(body->attachments()->key_context, "TextView");
  const QRectF r = *window.bounds("msg-12");
  // Starting 2 px inside the left edge puts the selection at the start of the text, which the
  // starts_with check below needs. That check would also pass for an empty selection, so emptiness
  // is tested separately.
  const QPoint from(static_cast<int>(r.left()) + 2, static_cast<int>(r.center().y()));
  QTest::mousePress(&window, Qt::LeftButton, {}, from);
  frame();
  move_to(from + QPoint(80, 0));
  QTest::mouseRelease(&window, Qt::LeftButton, {}, from + QPoint(80, 0));
  frame();
  desk->advance(450ms);
  frame();
  EXPECT_EQ(selection->view(), "msg-12");
  EXPECT_FALSE(selection->selected().empty());
  EXPECT_TRUE(std::string("the newest message, with words to select").starts_with(selection->selected()));
  EXPECT_EQ(desk->bar, std::nullopt);
}

TEST_F(Rows, ADoubleClickTogglesTheHeartAndClosesTheBar) {
  desk->bar = 10;
  frame();
  double_click(centre("rx-msg-12"));
  // The first click starts the delay and closes the bar open on 10; the double click then reacts.
  // The second press adds no "delay 12".
  EXPECT_EQ(take(), (std::vector<std::string>{"delay 12", "show_reactions 10", "react 12 ❤️"}));
  EXPECT_EQ(desk->bar, std::nullopt);

  // Plain rows take no heart and no long press.
  desk->revision_known = false;
  frame();
  double_click(centre("feedrow-4"));
  EXPECT_EQ(take(), std::vector<std::string>{});
}

TEST_F(Rows, AGroupRowOpensAndClosesOnClick) {
  QTest::mouseClick(&window, Qt::LeftButton, {}, centre("steps-line"));
  frame();
  EXPECT_TRUE(desk->expanded.contains(7));
  QTest::mouseClick(&window, Qt::LeftButton, {}, centre("steps-line"));
  frame();
  EXPECT_FALSE(desk->expanded.contains(7));
  EXPECT_EQ(take(), (std::vector<std::string>{"toggle_group 7", "toggle_group 7"}));
}

TEST_F(Rows, TheMenuActsOnTheItemRightClickedEvenWhenTheListChangesUnderIt) {
  struct Case {
    std::string row;
    std::string copied;
  };
  const Case cases[] = {
      {"rx-msg-12", "the newest message, with words to select"},
      {"feedrow-2", "connected"},
      {"feedrow-3", "✓ read a.txt\n✗ run make: failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row);
    QTest::mouseClick(&window, Qt::RightButton, {}, centre(c.row));
    frame();
    QMenu* menu = open_menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "Copy message");
    EXPECT_EQ(menu->actions()[1]->text(), "Quote in reply");
    // Older messages come in above while the menu is open.
    desk->items.push_front(message(2, "instance", "an older message"));
    // The clicked status moves from index 2 to 4, index 2 now holds "first message from the
    // agent", and another status stands before it. Neither the old index nor the first status
    // found would give "connected".
    desk->items.push_front(chat::Item{chat::Item::Status{"an older status"}});
    ASSERT_TRUE(list->insert(0, 2).has_value());
    frame();
    menu->actions()[0]->trigger();
    menu->close();
    frame();
    EXPECT_EQ(take(), std::vector<std::string>{"copy " + c.copied});
    // Takes both added items off again, so the next case finds its row under the index in its
    // name.
    desk->items.pop_front();
    desk->items.pop_front();
    list->reset(desk->items.size());
    frame();
  }
  QTest::mouseClick(&window, Qt::RightButton, {}, centre("rx-msg-11"));
  frame();
  QMenu* menu = open_menu();
  ASSERT_NE(menu, nullptr);
  menu->actions()[1]->trigger();
  menu->close();
  EXPECT_EQ(take(), std::vector<std::string>{"quote my reply"});
}

TEST_F(Rows, RowsOfAGoneRootViewAreEmptyAndTheirMenuDoesNothing) {
  auto gone = std::make_shared<RowDesk>();
  ui::RowBuilder build = feed_row_builder([](std::size_t) { return std::optional<RowModel>(); }, kPalettes[0], *gone);
  EXPECT_TRUE(build(0).kids().empty());
  ui::RowBuilder later_gone = feed_row_builder([&](std::size_t row) { return gone->model(row, std::nullopt); },
                                               kPalettes[0], *gone);
  // Shows that the builder does give a row while the desk lives, so the empty one after the reset
  // is due to the desk being gone.
  EXPECT_NE(ui::find(later_gone(4), "row-4"), nullptr);
  gone.reset();
  // The callback would dereference the empty pointer, so the builder has to notice that the desk
  // is gone before it asks for a model.
  EXPECT_TRUE(later_gone(4).kids().empty());
}

TEST(MenuText, LooksTheItemUpAfresh) {
  std::deque<chat::Item> items{message(5, "seat", "see [handed] x"), chat::Item{chat::Item::Notes{{"a", "b"}, 3}}};
  EXPECT_EQ(menu_message_text(items, menu_target(items[1])), "a\nb");
  // The second field is the message's seq and the third the group's id. A target that matches no
  // item gives no text, even though the list holds another item of its kind.
  EXPECT_EQ(menu_message_text(items, MenuTarget{MenuTarget::Kind::Message, 99, 0, {}}), std::nullopt);
  EXPECT_EQ(menu_message_text(items, MenuTarget{MenuTarget::Kind::Group, 0, 4, {}}), std::nullopt);
  items[1].as<chat::Item::Notes>()->lines.push_back("c");  // a group keeps its id as it grows
  EXPECT_EQ(menu_message_text(items, MenuTarget{MenuTarget::Kind::Group, 0, 3, {}}), "a\nb\nc");
}

}  // namespace
}  // namespace parvisel::views
