/*
 * Runs the relay loop against two local fakes, a service that hands out tickets and a websocket
 * server that plays a script, and compares the events sent and the waits requested. Where a test
 * gives its own sleep, waits are recorded and not slept, so a back-off of minutes is checked at
 * once. The loop runs on the test's thread, so a test gets past it only when the Plane is stopped
 * or the event receiver is gone.
 */
#include "core/live/relay.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "tests/support/fake_service.hpp"
#include "tests/support/ws_server.hpp"

namespace live = parvisel::live;
using parvisel::Event;
using parvisel::Json;
using parvisel::test::Answer;
using parvisel::test::FakeService;
using parvisel::test::Seen;
using parvisel::test::WsServer;
using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

// Announces a wait of 25000 + 20000 = 45000 ms, far more than the scripted exchanges need.
constexpr const char* kOpen = R"(0{"sid":"s1","upgrades":[],"pingInterval":25000,"pingTimeout":20000})";

// Turns an event into one line, so whole runs compare as lists of strings. The bars keep empty
// fields visible: a status without data reads "status 0 |||". Kinds not handled here still give a
// line, so an unexpected event breaks the comparison instead of vanishing.
std::string describe(const Event& e) {
  if (e.is<Event::LiveUp>()) return "up";
  if (auto* d = e.get<Event::LiveDown>()) return "down: " + d->why;
  if (auto* m = e.get<Event::RoomMessage>()) return "message " + std::to_string(m->room) + " " + std::to_string(m->seq);
  if (auto* r = e.get<Event::RoomReaction>())
    return "reaction " + std::to_string(r->room) + " " + std::to_string(r->rev);
  if (auto* s = e.get<Event::RoomStatus>())
    return "status " + std::to_string(s->room) + " " + s->state + "|" + s->detail + "|" + s->run_id + "|" +
           s->request_id;
  return "other " + std::to_string(e.number());
}

// The service hands out a ticket for the relay at relay_base (or no relay, or a failure).
struct Service {
  // Must stay before plane, whose initializer calls fake.base().
  FakeService fake;
  std::shared_ptr<parvisel::Plane> plane = parvisel::Plane::create(fake.base(), "account-key");

  void ticket_for(std::string relay_base) {
    // The base is captured by value because the handler runs after ticket_for() has returned.
    fake.action("rooms.ticket", [relay_base](const Seen&) {
      return Answer::json(Json{{"ok", true}, {"ws", true}, {"url", relay_base}, {"ticket", "T-1"}});
    });
  }
};

// Runs the relay loop on this thread until the given number of waits, then stops the Plane there.
struct RelayRun {
  std::vector<milliseconds> sleeps;
  std::vector<std::string> events;
  // Atomic because a relay handler may move it forward while the loop reads it.
  std::atomic<long long> clock_ms{0};

  void go(Service& service, size_t stop_after_sleeps, milliseconds margin = 5000ms) {
    auto [tx, rx] = parvisel::event_channel();
    live::Timing timing;
    // The wait is recorded before the Plane is stopped, so the last wait is in the list too: with
    // a limit of 1, sleeps ends with one entry. The clock moves by the same amount, as if the time
    // had passed.
    timing.sleep = [&](milliseconds wait) {
      sleeps.push_back(wait);
      clock_ms += wait.count();
      if (sleeps.size() >= stop_after_sleeps) service.plane->set_stopped();
    };
    timing.now = [&] { return std::chrono::steady_clock::time_point(milliseconds(clock_ms.load())); };
    timing.margin = margin;
    // Blocks until the loop ends; the events are collected from the channel only afterwards.
    live::run(service.plane, std::move(tx), timing);
    while (auto e = rx.try_recv()) events.push_back(describe(*e));
  }
};

}  // namespace

TEST(LiveRelay, HandshakePingsAndEvents) {
  std::mutex mu;
  std::vector<std::string> heard;
  std::string target;
  WsServer relay([&](WsServer::Peer& peer) {
    target = peer.target();
    peer.send(kOpen);
    // The loop answers the open packet with "40" and its ticket, and later the ping "2" with "3";
    // both answers are checked below.
    auto hello = peer.read();
    peer.send("40{\"sid\":\"abc\"}");
    peer.send("40");  // a second "connected" on the same connection says nothing new
    peer.send("2");
    auto pong = peer.read();
    {
      std::lock_guard lock(mu);
      heard = {hello.value_or("-"), pong.value_or("-")};
    }
    // Of these eleven frames four give events: the message, the reaction and the two statuses. The
    // rest, and the binary frame after them, must be skipped without ending the connection, or the
    // later events would be missing.
    for (const char* frame :
         {R"(42["room.message",{"room":"12","seq":40}])", R"(42["room.typing",{"room":1}])", "42 not json",
          R"(42{"room":1})", "7xyz", "3", "43", "4", R"(42["room.reaction",{"room":5,"rev":"+9"}])",
          R"(42["room.status","nope"])",
          R"(42["room.status",{"room":"5","state":"tool","detail":"read","run_id":"r","request_id":"q"}])"})
      peer.send(frame);
    peer.send_binary("\x01\x02");
    peer.send(R"(44{"message":"bad ticket"})");
    // Reading until the other side leaves keeps the socket open, so the loop ends on the refusal
    // and not on a lost connection.
    while (peer.read()) {
    }
  });
  Service service;
  service.ticket_for("http://127.0.0.1:" + std::to_string(relay.port()) + "/");  // becomes ws://

  RelayRun run;
  run.go(service, 1);
  EXPECT_EQ(target, "/socket.io/?EIO=4&transport=websocket");
  EXPECT_EQ(heard, (std::vector<std::string>{R"(40{"ticket":"T-1"})", "3"}));
  EXPECT_EQ(run.events, (std::vector<std::string>{"up", "message 12 40", "reaction 5 9", "status 0 |||",
                                                  "status 5 tool|read|r|q", "down: the relay refused: bad ticket"}));
  EXPECT_EQ(run.sleeps, (std::vector<milliseconds>{2000ms}));
  EXPECT_EQ(service.fake.actions("rooms.ticket").size(), 1u);
  EXPECT_EQ(service.fake.actions("rooms.ticket")[0].header("authorization"), "Bearer account-key");
}

TEST(LiveRelay, ReconnectsWithBackoffThatResetsAfterALongConnection) {
  RelayRun run;
  std::atomic<int> connection{0};
  WsServer relay([&](WsServer::Peer& peer) {
    const int n = ++connection;
    peer.send(kOpen);
    peer.read();
    peer.send("40");
    if (n == 1) {
      // A websocket close frame is reported as a closed socket, while the packets "41" and "1"
      // below are reported as a closed session.
      peer.close();  // a close frame
    } else if (n == 2) {
      // Moves the counted clock, not real time, which is why the loop must measure a connection's
      // length with timing.now.
      run.clock_ms += 61000;  // this connection lasted more than a minute
      peer.send("41");
    } else {
      peer.send("1");
    }
    while (peer.read()) {
    }
  });
  Service service;
  service.ticket_for(relay.url("/"));
  run.go(service, 3);
  EXPECT_EQ(run.events, (std::vector<std::string>{"up", "down: the relay closed the socket", "up",
                                                  "down: the relay closed the session", "up",
                                                  "down: the relay closed the session"}));
  // Plain doubling would give 2, 4 and 8 seconds. The second connection lasted 61 seconds, so the
  // back-off starts over at 2 and reaches 4 only after the short third one.
  EXPECT_EQ(run.sleeps, (std::vector<milliseconds>{2000ms, 2000ms, 4000ms}));
  EXPECT_EQ(service.fake.actions("rooms.ticket").size(), 3u);  // a fresh ticket for every attempt
}

TEST(LiveRelay, TicketFailuresBackOffUpToThirtySeconds) {
  Service service;
  service.fake.action("rooms.ticket",
                      [](const Seen&) { return Answer::json(Json{{"error", "the relay is resting"}}, 503); });
  RelayRun run;
  run.go(service, 7);
  // The wait doubles from 2 to 16 seconds, and the next step, 32, is cut to 30. No connection
  // comes up in between, so nothing resets it.
  EXPECT_EQ(run.sleeps, (std::vector<milliseconds>{2s, 4s, 8s, 16s, 30s, 30s, 30s}));
  ASSERT_EQ(run.events.size(), 7u);
  for (const auto& e : run.events) EXPECT_EQ(e, "down: 503: the relay is resting");
}

TEST(LiveRelay, RelaySwitchedOffIsCheckedEveryFiveMinutes) {
  Service service;
  // ok with ws false is an answer and not a failure, so the wait is a fixed 300 seconds both times
  // and does not double.
  service.fake.action("rooms.ticket", [](const Seen&) { return Answer::json(Json{{"ok", true}, {"ws", false}}); });
  RelayRun run;
  run.go(service, 2);
  EXPECT_EQ(run.sleeps, (std::vector<milliseconds>{300s, 300s}));
  EXPECT_EQ(run.events, (std::vector<std::string>{"down: live updates are off; checking every few seconds",
                                                  "down: live updates are off; checking every few seconds"}));
}

TEST(LiveRelay, ConnectionFailuresBecomeReasons) {
  WsServer hangs_up([](WsServer::Peer&) {});  // closes at once, without a close frame
  WsServer quiet([](WsServer::Peer& peer) {
    // With both values 0 the read limit is only the margin given to go(): 0 + 0 + 30 = 30 ms.
    peer.send(R"(0{"pingInterval":0,"pingTimeout":0})");
    while (peer.read()) {  // never pings
    }
  });
  // The gate answers every handshake with another redirect, so the chain ends only at the loop's
  // own limit.
  WsServer loops([](WsServer::Peer&) {}, {.gate = [](const std::string&) { return WsServer::Answer{302, "/again"}; }});

  struct Case {
    std::string base;
    // An empty reason selects the check by prefix, used for the refused connection, where the port
    // and the rest of the text vary.
    std::string reason;
  };
  for (const Case& c : {Case{hangs_up.url(""), "the websocket connection was closed by the other side"},
                        Case{quiet.url(""), "the read timed out after 30 ms"},
                        Case{loops.url(""), "the websocket address redirected more than 3 time(s)"},
                        Case{"ws://127.0.0.1:" + std::to_string(parvisel::test::closed_port()), ""}}) {
    Service service;
    service.ticket_for(c.base);
    RelayRun run;
    run.go(service, 1, 30ms);
    ASSERT_EQ(run.events.size(), 1u) << c.base;
    if (c.reason.empty())
      EXPECT_TRUE(run.events[0].starts_with("down: cannot connect to 127.0.0.1:")) << run.events[0];
    else
      EXPECT_EQ(run.events[0], "down: " + c.reason);
  }
  EXPECT_EQ(loops.requests(), 4);  // the first request and three redirects
}

TEST(LiveRelay, EndsWhenStoppedOrWhenNobodyListens) {
  Service service;
  service.fake.action("rooms.ticket", [](const Seen&) { return Answer::json(Json{{"ok", false}}, 500); });
  // Stopped before the start, the loop returns without asking for a ticket. No wait is reached, so
  // the default timing does no harm here.
  service.plane->set_stopped();
  auto [tx, rx] = parvisel::event_channel();
  live::run(service.plane, tx);
  EXPECT_EQ(service.fake.actions("rooms.ticket").size(), 0u);

  // With the receiving end gone, the first failure ends the thread before any wait.
  Service unheard;
  unheard.fake.action("rooms.ticket", [](const Seen&) { return Answer::json(Json{{"ok", false}}, 500); });
  auto [tx2, rx2] = parvisel::event_channel();
  {
    // Moving the receiver into this block destroys it at the closing brace; left in rx2 it would
    // live until the end of the test.
    auto gone = std::move(rx2);
  }
  std::vector<milliseconds> sleeps;
  live::Timing timing;
  timing.sleep = [&](milliseconds wait) { sleeps.push_back(wait); };
  // Nothing stops this Plane, so only the failed send of the "down" event can end the loop. The
  // single ticket request shows that it tried once first.
  live::run(unheard.plane, std::move(tx2), timing);
  EXPECT_TRUE(sleeps.empty());
  EXPECT_EQ(unheard.fake.actions("rooms.ticket").size(), 1u);
}
