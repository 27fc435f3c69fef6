// Find in chat through the root view: Ctrl+F, typing, the counter and the rows, stepping, the highlight,
// Escape; the service search and the jump to a message not loaded yet; what one room found never shown or
// jumped to in another; copy and quote from the message menu.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/shell/desk.hpp"
#include "desktop/shell/launch.hpp"
#include "desktop/views/transcript_rows.hpp"
#include "tests/desktop/shell/desk_host.hpp"

namespace parvisel::shell {

// Stages what a transcript that shrank under the bar leaves behind.
struct FindInChatProbe {
  static void add_hit(FindInChat& find, views::FoundHit hit) { find.bar_->hits.push_back(std::move(hit)); }
  static void set_highlight(FindInChat& find, Highlight highlight) { find.highlight_ = highlight; }
};
namespace {

using namespace std::chrono_literals;
using test::eventually;

constexpr std::int64_t kRoom = 5;
constexpr std::int64_t kOtherRoom = 6;
constexpr std::size_t kPage = 60;  // enough rows that the list does not sit near its top

Json message(std::int64_t seq, const std::string& body) {
  return Json{{"seq", seq},
              {"seat_id", 2},
              {"kind", "instance"},
              {"body", body},
              {"created_at", "2026-03-0" + std::to_string(1 + seq % 9) + "T09:30:00Z"}};
}

std::optional<std::int64_t> number_after(const std::string& target, const std::string& key) {
  const auto at = target.find(key + "=");
  if (at == std::string::npos) return std::nullopt;
  return std::stoll(target.substr(at + key.size() + 1));
}

// One room of the fake service: its messages in pages of 60, newest first, and what its search answers.
struct Room {
  std::mutex mutex;
  std::vector<Json> messages;  // by seq, from 1
  std::vector<Json> found;     // the search's answer

  test::Answer page(const test::Seen& r) {
    std::lock_guard lock(mutex);
    const auto n = static_cast<std::int64_t>(messages.size());
    std::int64_t from = 1;
    std::int64_t to = n;  // inclusive
    if (auto before = number_after(r.target, "before")) {
      to = *before - 1;
      from = std::max<std::int64_t>(1, to - static_cast<std::int64_t>(kPage) + 1);
    } else if (auto since = number_after(r.target, "since"); since && *since > 0) {
      from = *since + 1;
    } else {
      from = std::max<std::int64_t>(1, n - static_cast<std::int64_t>(kPage) + 1);
    }
    Json list = Json::array();
    for (std::int64_t s = from; s <= to; ++s) list.push_back(messages[static_cast<std::size_t>(s - 1)]);
    return test::Answer::json(Json{{"messages", list}, {"more_before", from > 1}, {"last_seq", n}});
  }
  test::Answer search(const test::Seen&) {
    std::lock_guard lock(mutex);
    Json list = Json::array();
    for (const Json& m : found) list.push_back(m);
    return test::Answer::json(Json{{"messages", list}, {"more", false}});
  }
};

std::shared_ptr<Room> serve_room(test::FakeService& service, std::int64_t id, std::vector<std::string> bodies) {
  auto room = std::make_shared<Room>();
  for (std::size_t i = 0; i < bodies.size(); ++i)
    room->messages.push_back(message(static_cast<std::int64_t>(i + 1), bodies[i]));
  const std::string base = "/api/rooms/" + std::to_string(id);
  service.route("GET", base + "/messages", [room](const test::Seen& r) { return room->page(r); });
  service.route("GET", base + "/search", [room](const test::Seen& r) { return room->search(r); });
  return room;
}

// The host connected, with the application's keys bound.
struct FindHost : DeskHost {
  test::FakeService service;
  FindHost() {
    for (auto& key : application_key_bindings()) window->focus_state().bindings.push_back(key);
    connect_to(service);
  }
  App& app() { return desk->session->app(); }
  // Opens the thread and waits until its newest page (and only that) is in.
  void open_room(std::int64_t id, std::size_t messages) {
    plane::Thread thread;
    thread.id = id;
    event(Event::Opened{thread, "seat"}, [id](App& a) { return a.chat.thread() && a.chat.thread()->id == id; });
    ASSERT_TRUE(eventually([&] {
      poll_and_draw();
      return loaded() == std::min(messages, kPage);
    }));
  }
  std::size_t loaded() {
    std::size_t n = 0;
    for (const auto& item : app().chat.items()) n += item.as<chat::Item::Message>() ? 1 : 0;
    return n;
  }
  std::optional<std::size_t> entry_of(std::int64_t seq) {
    const auto& items = app().chat.items();
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (const auto* m = items[i].as<chat::Item::Message>(); m && m->msg.seq == seq) return i;
    }
    return std::nullopt;
  }
  QLineEdit* find_input() { return desk->finding().bar() ? desk->finding().bar()->input->widget() : nullptr; }
  void type(const std::string& text) {
    QTest::keyClicks(find_input(), QString::fromStdString(text));
    frame();
  }
  std::vector<std::optional<std::int64_t>> hit_seqs() const {
    std::vector<std::optional<std::int64_t>> out;
    for (const auto& h : desk->finding().bar()->hits) out.push_back(h.hit.seq);
    return out;
  }
  std::optional<std::int64_t> highlighted() const {
    return desk->finding().highlight() ? desk->finding().highlight()->seq : std::nullopt;
  }
  // The colour at the row's left padding, where a found row in columns shows its background.
  QColor row_colour(std::size_t entry) {
    const auto r = window->bounds("feedrow-" + std::to_string(entry));
    EXPECT_TRUE(r.has_value()) << entry;
    const QImage image = window->render_image();
    return image.pixelColor(
        QPoint(static_cast<int>(r.value_or(QRectF()).left()) + 4, static_cast<int>(r.value_or(QRectF()).center().y())));
  }
};

std::vector<std::string> numbered(std::size_t n) {
  std::vector<std::string> bodies;
  for (std::size_t i = 1; i <= n; ++i) bodies.push_back("message " + std::to_string(i));
  return bodies;
}

TEST(DeskFind, CtrlFTypingStepsHighlightsAndEscapeGivesTheComposerBack) {
  FindHost host;
  auto bodies = numbered(40);
  bodies[14] = "alpha one";    // seq 15
  bodies[24] = "alpha two";    // seq 25
  bodies[34] = "alpha three";  // seq 35
  serve_room(host.service, kRoom, bodies);
  host.open_room(kRoom, bodies.size());
  host.desk->bubbles = false;  // a found row shows its background across the row

  QTest::keyClick(host.window.get(), Qt::Key_F, Qt::ControlModifier);
  ASSERT_TRUE(host.desk->finding().bar().has_value());
  host.frame();
  EXPECT_TRUE(host.has("find"));
  EXPECT_TRUE(host.desk->finding().bar()->input->focus_handle().is_focused());
  EXPECT_FALSE(host.shows_text(" of ")) << "no counter before a query";

  host.type("alp");
  EXPECT_EQ(host.hit_seqs(), (std::vector<std::optional<std::int64_t>>{35, 25, 15})) << "newest first";
  host.type("ha");
  EXPECT_EQ(host.desk->finding().bar()->query, "alpha");
  EXPECT_TRUE(host.has("hit-2"));
  EXPECT_FALSE(host.has("hit-3"));
  EXPECT_TRUE(host.shows_text("1 of 3+")) << "the service search is still due";

  // Enter shows the newest match itself first, then steps; Shift+Enter and the buttons step back and wrap.
  const std::vector<std::pair<std::function<void()>, std::int64_t>> steps = {
      {[&] { QTest::keyClick(host.find_input(), Qt::Key_Return); }, 35},
      {[&] { QTest::keyClick(host.find_input(), Qt::Key_Return); }, 25},
      {[&] { QTest::keyClick(host.find_input(), Qt::Key_Return, Qt::ShiftModifier); }, 35},
      {[&] { host.click("find-prev"); }, 15},
      {[&] { host.click("find-next"); }, 35},
      {[&] { QTest::keyClick(host.find_input(), Qt::Key_Up); }, 15},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    steps[i].first();
    host.frame();
    EXPECT_EQ(host.highlighted(), steps[i].second) << "step " << i;
  }
  EXPECT_FALSE(host.has("hits")) << "stepping hides the rows";
  EXPECT_TRUE(host.shows_text("3 of 3+"));

  const std::size_t found = host.entry_of(15).value();
  EXPECT_EQ(host.desk->scroller->first_visible(), found - 1) << "shown with the entry above it";
  EXPECT_EQ(host.row_colour(found).rgb(), host.desk->palette.color(slot::kPane).rgb());
  EXPECT_NE(host.row_colour(found + 1).rgb(), host.desk->palette.color(slot::kPane).rgb());
  save_screens(host, "find-stepping");

  // The highlight goes on the first pass more than 1.6 s later.
  host.now += 1600ms;
  host.poll_and_draw();
  EXPECT_TRUE(host.desk->finding().highlight().has_value());
  host.now += 1ms;
  host.poll_and_draw();
  EXPECT_FALSE(host.desk->finding().highlight().has_value());

  // Typing again shows the rows again from the first hit.
  host.type("x");
  EXPECT_TRUE(host.desk->finding().bar()->hits.empty());
  QTest::keyClick(host.find_input(), Qt::Key_Backspace);
  host.frame();
  EXPECT_EQ(host.desk->finding().bar()->current, 0u);
  EXPECT_TRUE(host.has("hit-0"));

  QTest::keyClick(host.find_input(), Qt::Key_Escape);
  EXPECT_FALSE(host.desk->finding().bar().has_value());
  EXPECT_TRUE(host.desk->composer->focus_handle().is_focused());
  QCoreApplication::processEvents();  // the closed bar's input goes after the key event that closed it
  host.frame();
  EXPECT_FALSE(host.has("find"));
}

TEST(DeskFind, TheServiceAddsOnlyOlderMessagesAndTheJumpLoadsPagesUntilItsMessageIsIn) {
  FindHost host;
  auto bodies = numbered(150);
  bodies[4] = "needle old";     // seq 5, two pages back
  bodies[59] = "needle mid";    // seq 60, one page back
  bodies[139] = "needle new";   // seq 140, loaded
  bodies[119] = "needle also";  // seq 120, loaded
  auto room = serve_room(host.service, kRoom, bodies);
  host.open_room(kRoom, bodies.size());
  ASSERT_EQ(host.app().chat.oldest(), 91);
  for (const auto& page : host.service.seen("/api/rooms/5/messages")) {
    EXPECT_EQ(page.target.find("before="), std::string::npos) << "a list held at its end is not near its top";
  }
  {
    std::lock_guard lock(room->mutex);
    // Loaded, older, older, said twice, no match at all, and another loaded one.
    room->found = {room->messages[139], room->messages[59],          room->messages[4],
                   room->messages[59],  message(20, "nothing here"), room->messages[119]};
  }

  host.desk->open_find();
  host.frame();
  host.type("needle");
  EXPECT_EQ(host.hit_seqs(), (std::vector<std::optional<std::int64_t>>{140, 120}));
  host.now += 350ms;
  host.poll_and_draw();
  EXPECT_EQ(host.service.count("/api/rooms/5/search"), 0u) << "not before more than 350 ms of quiet";
  host.now += 1ms;
  host.desk->poll();
  ASSERT_TRUE(eventually([&] {
    host.desk->poll();
    return !host.desk->finding().bar()->search && !host.desk->finding().bar()->edited_at;
  }));
  host.frame();
  const auto searches = host.service.seen("/api/rooms/5/search");
  ASSERT_EQ(searches.size(), 1u);
  EXPECT_NE(searches[0].target.find("q=needle"), std::string::npos) << searches[0].target;
  EXPECT_EQ(searches[0].header("authorization"), "Bearer seat");
  EXPECT_EQ(host.hit_seqs(), (std::vector<std::optional<std::int64_t>>{140, 120, 60, 5}));
  EXPECT_TRUE(host.shows_text("1 of 4"));
  EXPECT_FALSE(host.shows_text("1 of 4+"));
  EXPECT_TRUE(host.shows_text("2026-03-06T09:30 · earlier")) << "seq 5's date, not loaded";

  // An answer for a query the owner has since changed adds nothing.
  host.desk->finding().merge_hits(SearchAnswer{"needl", std::vector<plane::Msg>{}});
  plane::Msg late;
  late.seq = 3;
  late.kind = "instance";
  late.body = "needle late";
  host.desk->finding().merge_hits(SearchAnswer{"something else", std::vector<plane::Msg>{late}});
  EXPECT_EQ(host.desk->finding().bar()->hits.size(), 4u);

  // Showing the oldest loads older pages, one per pass, then highlights it with the entry above it.
  host.click("hit-3");
  ASSERT_TRUE(host.desk->finding().pending_jump().has_value());
  EXPECT_FALSE(host.desk->finding().highlight().has_value());
  ASSERT_TRUE(eventually([&] {
    host.poll_and_draw();
    return !host.desk->finding().pending_jump();
  }));
  ASSERT_TRUE(host.entry_of(5).has_value());
  EXPECT_EQ(host.highlighted(), 5);
  EXPECT_EQ(host.desk->finding().highlight()->index, *host.entry_of(5));
  EXPECT_TRUE(host.desk->finding().found_row(*host.entry_of(5)));
  EXPECT_LE(host.desk->scroller->first_visible(), *host.entry_of(5));
}

// Seqs are numbered per room: what was found in one room must never be shown or jumped to in another.
TEST(DeskFind, HitsTheJumpAndTheHighlightStayInTheirRoom) {
  FindHost host;
  auto bodies = numbered(90);
  bodies[4] = "secret plan";   // seq 5, not loaded
  bodies[87] = "secret word";  // seq 88
  auto room = serve_room(host.service, kRoom, bodies);
  {
    std::lock_guard lock(room->mutex);
    room->found = {room->messages[4]};
  }
  auto other = numbered(90);  // its seq 5 and 88 are other messages
  serve_room(host.service, kOtherRoom, other);
  host.open_room(kRoom, bodies.size());

  host.desk->open_find();
  host.frame();
  host.type("secret");
  host.now += 351ms;
  ASSERT_TRUE(eventually([&] {
    host.desk->poll();
    return host.desk->finding().bar()->hits.size() == 2;
  }));
  host.frame();
  host.click("hit-0");
  EXPECT_EQ(host.highlighted(), 88);
  host.desk->show_hit(1);
  EXPECT_TRUE(host.desk->finding().pending_jump().has_value());
  host.now += 10ms;

  host.open_room(kOtherRoom, other.size());
  EXPECT_TRUE(host.desk->finding().bar().has_value()) << "the bar stays open";
  EXPECT_TRUE(host.desk->finding().bar()->hits.empty()) << "nothing of the first room is a hit here";
  EXPECT_EQ(host.desk->finding().bar()->room, kOtherRoom);
  EXPECT_FALSE(host.desk->finding().pending_jump().has_value());
  EXPECT_FALSE(host.desk->finding().highlight().has_value());
  for (std::size_t row = 0; row < host.app().chat.items().size(); ++row) {
    EXPECT_FALSE(host.desk->finding().found_row(row)) << row;
  }
  EXPECT_FALSE(host.has("hit-0"));
  host.desk->show_hit(0);
  EXPECT_FALSE(host.desk->finding().highlight().has_value());
  for (int pass = 0; pass < 5; ++pass) host.poll_and_draw();
  EXPECT_FALSE(host.desk->finding().highlight().has_value()) << "the old jump never lands here";

  // The session's end takes the bar, the jump and the highlight with it.
  host.type(" word");
  host.desk->end_session();
  EXPECT_FALSE(host.desk->finding().bar().has_value());
  EXPECT_FALSE(host.desk->finding().pending_jump().has_value());
  EXPECT_FALSE(host.desk->finding().highlight().has_value());
}

TEST(DeskFind, AStaleRowIndexIsIgnored) {
  FindHost host;
  serve_room(host.service, kRoom, {"alpha", "beta"});
  host.open_room(kRoom, 2);
  host.desk->open_find();
  host.frame();
  host.type("alpha");
  ASSERT_EQ(host.desk->finding().bar()->hits.size(), 1u);
  const std::size_t count = host.app().chat.items().size();

  // A hit without a seq whose row has gone: not shown, not jumped to, and gone after the next pass.
  views::FoundHit stale = host.desk->finding().bar()->hits.front();
  stale.hit.seq.reset();
  stale.hit.index = count + 5;
  FindInChatProbe::add_hit(host.desk->finding(), stale);
  host.frame();
  EXPECT_TRUE(host.has("hit-0"));
  EXPECT_FALSE(host.has("hit-1"));
  const std::size_t before = host.desk->scroller->first_visible();
  host.desk->show_hit(1);
  EXPECT_FALSE(host.desk->finding().highlight().has_value());
  EXPECT_EQ(host.desk->scroller->first_visible(), before);
  host.poll_and_draw();
  EXPECT_EQ(host.desk->finding().bar()->hits.size(), 1u);

  // A highlight naming a row past the end draws nothing.
  FindInChatProbe::set_highlight(host.desk->finding(), Highlight{std::nullopt, count + 1, host.now, kRoom});
  for (std::size_t row = 0; row <= count + 1; ++row) EXPECT_FALSE(host.desk->finding().found_row(row)) << row;
  host.desk->reveal_entry(count + 1);
  EXPECT_EQ(host.desk->scroller->first_visible(), before);
}

TEST(DeskFind, BadQueriesAndInvisibleCharactersInHits) {
  FindHost host;
  serve_room(host.service, kRoom,
             {"alpha\xE2\x80\xAEgnp.exe", "tab\there and a bell\x07", "plain words", std::string(5000, 'x')});
  host.open_room(kRoom, 4);
  host.desk->open_find();
  host.frame();

  struct Case {
    std::string query;
    std::size_t hits;
    bool searches;  // a service search is due
  };
  const std::vector<Case> cases = {
      {"", 0, false}, {" \t\u3000", 0, false},  // white space alone, Unicode's included
      {"a", 3, true}, {std::string(10240, 'x'), 0, true},
      {"x", 2, true},  // "exe" and the long one
  };
  for (const Case& c : cases) {
    host.desk->find(c.query);
    host.frame();
    EXPECT_EQ(host.desk->finding().bar()->hits.size(), c.hits) << c.query.size();
    EXPECT_EQ(host.desk->finding().bar()->edited_at.has_value(), c.searches) << c.query.size();
  }
  // The long query goes to the service once after the quiet time; whatever it answers ends the wait.
  host.desk->find(std::string(10240, 'y'));
  host.now += 351ms;
  ASSERT_TRUE(eventually([&] {
    host.desk->poll();
    return !host.desk->finding().bar()->search && !host.desk->finding().bar()->edited_at;
  }));
  EXPECT_TRUE(host.desk->finding().bar()->hits.empty());

  host.type("alpha");
  ASSERT_EQ(host.desk->finding().bar()->hits.size(), 1u);
  EXPECT_TRUE(host.shows_text("alpha\\u{202e}gnp.exe")) << "the reversal shows as an escape";
  host.desk->find("bell");
  host.frame();
  ASSERT_EQ(host.desk->finding().bar()->hits.size(), 1u);
  EXPECT_TRUE(host.shows_text("\\u{7}")) << "the bell shows as an escape";
  save_screens(host, "find-escapes");
}

TEST(DeskMenu, CopyJoinsNotesAndQuoteGoesInFrontWithoutCarriageReturns) {
  std::vector<std::string> copied;
  test::FakeService service;
  DeskHost host([&](DeskOptions& o) { o.copy_text = [&](const std::string& t) { copied.push_back(t); }; });
  host.connect_to(service);
  serve_room(service, kRoom, {"first\r\nsecond\n"});
  host.open_thread(kRoom);
  ASSERT_TRUE(eventually([&] {
    host.poll_and_draw();
    return host.desk->session->app().chat.items().back().as<chat::Item::Message>() != nullptr;
  }));
  Chat& chat = host.desk->session->app().chat;

  host.desk->set_menu_target(views::menu_target(chat.items().back()));
  ui::set_input_text(*host.desk->composer, "hi");
  host.desk->quote_message();
  EXPECT_EQ(host.desk->composer->text(), "> first\n> second\nhi");
  EXPECT_TRUE(host.desk->composer->focus_handle().is_focused());

  chat.desk_note("a");
  chat.desk_note("b");
  host.desk->set_menu_target(views::menu_target(chat.items().back()));
  host.desk->copy_message();
  EXPECT_EQ(copied, std::vector<std::string>{"a\nb"});
}

}  // namespace
}  // namespace parvisel::shell
