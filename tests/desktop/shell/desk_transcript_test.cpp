// The transcript through the root view: the list's jump back to the newest message and its thumb, and
// long messages, which never hold the window.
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

constexpr std::int64_t ROOM = 5;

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
    return test::Answer::json(Json{{"messages", list}, {"more_before", false},
                                   {"last_seq", static_cast<std::int64_t>(bodies.size())}});
  }
};

struct TranscriptHost : DeskHost {
  test::FakeService service;
  std::shared_ptr<Room> room = std::make_shared<Room>();

  explicit TranscriptHost(std::vector<std::string> bodies) {
    room->bodies = std::move(bodies);
    service.route("GET", "/api/rooms/" + std::to_string(ROOM) + "/messages",
                  [r = room](const test::Seen& s) { return r->page(s); });
    connect_to(service);
    plane::Thread thread;
    thread.id = ROOM;
    event(Event::Opened{thread, "seat"}, [](App& a) { return a.chat.thread().has_value(); });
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
    event(Event::RoomMessage{ROOM, seq}, [&](App&) { return messages() == static_cast<std::size_t>(seq); });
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

}  // namespace
}  // namespace parvisel::shell
