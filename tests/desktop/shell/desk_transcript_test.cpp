// The transcript through the root view: the list's jump back to the newest message and its thumb, and
// long messages, which never hold the window.
#include <QApplication>
#include <QGuiApplication>
#include <QStyleHints>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/shell/desk.hpp"
#include "tests/desktop/shell/desk_host.hpp"

namespace parvisel::shell {
namespace {

using test::eventually;

constexpr std::int64_t kRoom = 5;

// One room of the fake service: every message since the one asked for, newest page first.
struct Room {
  std::mutex mutex;
  std::vector<std::string> bodies;  // seq i + 1

  test::Answer page(const test::Seen& r) {
    std::lock_guard lock(mutex);
    std::size_t from = 0;
    if (auto at = r.target.find("since="); at != std::string::npos) from = std::stoul(r.target.substr(at + 6));
    Json list = Json::array();
    for (std::size_t i = from; i < bodies.size(); ++i) {
      list.push_back(Json{{"seq", static_cast<std::int64_t>(i + 1)},
                          {"seat_id", 2},
                          {"kind", "instance"},
                          {"body", bodies[i]},
                          {"created_at", "2026-03-01T09:30:00Z"}});
    }
    return test::Answer::json(
        Json{{"messages", list}, {"more_before", false}, {"last_seq", static_cast<std::int64_t>(bodies.size())}});
  }
};

struct TranscriptHost : DeskHost {
  test::FakeService service;
  std::shared_ptr<Room> room = std::make_shared<Room>();

  explicit TranscriptHost(std::vector<std::string> bodies) {
    room->bodies = std::move(bodies);
    service.route("GET", "/api/rooms/" + std::to_string(kRoom) + "/messages",
                  [r = room](const test::Seen& s) { return r->page(s); });
    connect_to(service);
    open_thread(kRoom);
    EXPECT_TRUE(eventually([&] {
      poll_and_draw();
      return messages() == room->bodies.size();
    }));
    frame();
  }
  std::size_t messages() {
    std::size_t n = 0;
    for (const auto& item : desk->session->app().chat.items()) n += item.as<chat::Item::Message>() ? 1 : 0;
    return n;
  }
  // A new message from the agent, as the relay announces it.
  void arrives(std::string body) {
    std::int64_t seq = 0;
    {
      std::lock_guard lock(room->mutex);
      room->bodies.push_back(std::move(body));
      seq = static_cast<std::int64_t>(room->bodies.size());
    }
    event(Event::RoomMessage{kRoom, seq}, [&](App&) { return messages() == static_cast<std::size_t>(seq); });
    frame();
  }
  void wheel(const std::string& id, int notches) {
    const QPoint at = centre(id);
    QWheelEvent e(at, window->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(window.get(), &e);
    frame();
  }
};

std::vector<std::string> numbered(std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 1; i <= n; ++i) out.push_back("message number " + std::to_string(i));
  return out;
}

TEST(DeskTranscript, JumpToLatestShowsOnceTheNewestIsOutOfViewAndBringsItBackToFollow) {
  TranscriptHost host(numbered(40));
  EXPECT_TRUE(host.has("msg-40"));
  EXPECT_FALSE(host.has("jump-latest")) << "the newest message shows";

  host.wheel("chat", 10);
  EXPECT_FALSE(host.has("msg-40"));
  ASSERT_TRUE(host.has("jump-latest"));
  EXPECT_TRUE(host.shows_text("Jump to latest"));
  const QRectF chat = *host.window->bounds("chat"), jump = *host.window->bounds("jump-latest");
  EXPECT_TRUE(chat.contains(jump)) << "over the bottom of the list";
  EXPECT_NEAR(jump.center().x(), chat.center().x(), 1.0);
  EXPECT_LT(jump.height(), 30) << "its label on one line";
  save_screens(host, "jump-to-latest");
  // A message arriving now leaves the owner where they read.
  host.arrives("while you read");
  EXPECT_FALSE(host.has("msg-41"));
  EXPECT_TRUE(host.has("jump-latest"));

  host.click("jump-latest");
  host.frame();
  EXPECT_TRUE(host.has("msg-41"));
  EXPECT_FALSE(host.has("jump-latest"));
  host.arrives("and the list follows again");
  EXPECT_TRUE(host.has("msg-42"));
  EXPECT_TRUE(host.desk->scroller->at_end());
}

// A notch of the wheel over the transcript moves it by as many lines of the messages' text as the
// platform's setting says, whatever text size the owner chose.
TEST(DeskTranscript, AWheelNotchMovesTheSettingsLinesOfTheMessagesTextAtEveryTextSize) {
  TranscriptHost host(numbered(80));
  const int lines = QGuiApplication::styleHints()->wheelScrollLines();
  // The wheel, and the frames the list still asks for once it has measured the rows it scrolled into.
  auto turn = [&](int notches) {
    host.wheel("chat", notches);
    QApplication::processEvents();
  };
  for (int steps : {0, 6}) {
    for (int i = 0; i < steps; ++i) host.desk->step_text_size(1);
    host.frame();
    SCOPED_TRACE(testing::Message() << "text size " << host.desk->zoom);
    turn(4);  // away from the end, which holds the list
    // A message in the list's upper half, which a notch up keeps in view.
    const QRectF chat = *host.window->bounds("chat");
    std::string id;
    for (const auto& [name, r] : host.window->bounds_map())
      if (name.starts_with("msg-") && r.top() > chat.top() && r.bottom() < chat.center().y()) id = name;
    ASSERT_FALSE(id.empty()) << "no message whole in the list's upper half";
    const ui::Element* message = ui::find(host.window->tree(), id);
    ASSERT_NE(message, nullptr);
    const float line = message->laid.line_px;
    const double before = host.window->bounds(id)->top();
    turn(1);
    ASSERT_TRUE(host.has(id));
    EXPECT_NEAR(host.window->bounds(id)->top() - before, lines * line, 0.5) << "a line of the messages is " << line;
    turn(-8);
  }
}

TEST(DeskTranscript, AMessageOfTwoMegabytesNeverHoldsTheWindowAndOpensInItsOwnBox) {
  TranscriptHost host(numbered(5));
  std::string lines;
  for (int i = 1; lines.size() < 2'000'000; ++i)
    lines += "step " + std::to_string(i) + " of the long build went fine\n";
  host.arrives(lines);
  // Drawn cut (how long the frame takes is measured in bench/long_message_bench.cpp).
  host.frame();
  ASSERT_TRUE(host.has("body-all-6"));
  EXPECT_TRUE(host.shows_text("more lines"));
  EXPECT_FALSE(host.shows_text("step 30 of"));
  save_screens(host, "long-message");

  host.click("body-all-6");
  host.frame();
  ASSERT_TRUE(host.has("msg-6"));
  EXPECT_EQ(host.window->bounds("msg-6")->height(), views::kWholeBodyBoxPx);
  EXPECT_TRUE(host.has("body-less-6"));
  save_screens(host, "long-message-open");
  // The wheel over the box moves its lines, not the transcript.
  const auto box = host.desk->whole_bodies.at(6)->list;
  host.frame();  // the box's first frame guessed its pieces' heights
  const std::size_t first = host.desk->scroller->first_visible();
  host.wheel("msg-6", -10);
  EXPECT_GT(box->first_visible() + static_cast<std::size_t>(box->first_offset()), 0u);
  EXPECT_EQ(host.desk->scroller->first_visible(), first);

  host.click("body-less-6");
  host.frame();
  EXPECT_TRUE(host.has("body-all-6"));
  EXPECT_TRUE(host.desk->whole_bodies.empty());
}

}  // namespace
}  // namespace parvisel::shell
