/*
 * Drives a Link against a fake HTTP service and checks the events it emits, the requests it sends
 * and the times at which it waits. event_of, event_data and beat_interval are checked first, on
 * data alone. The run tests then script the service's attach, stream and reply answers, let
 * Link::run work until it returns, and drain the event channel. Where VirtualTime is used the
 * waits pass on a simulated clock, and its on_sleep hook lets a test stop a link that would
 * otherwise reconnect for ever. What handlers record is shared through mutexes or atomics, since
 * they run on other threads.
 */
#include "core/link/link.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "tests/core/link/virtual_time.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fake_service.hpp"

using namespace parvisel;
using parvisel::test::Answer;
using parvisel::test::FakeService;
using parvisel::test::StreamWriter;
using parvisel::test::VirtualTime;
using std::chrono::milliseconds;

namespace {

// No environment override unless a test sets one.
struct NoDirect {
  test::EnvGuard api{"PARVISEL_API_BASE", std::nullopt};
  test::EnvGuard token{"PARVISEL_TOKEN", std::nullopt};
};

// Other events give a fixed text, so a wrong event shows as a failed comparison instead of a null
// pointer.
std::string why_of(const Event& e) {
  return e.is<Event::LinkDown>() ? e.get<Event::LinkDown>()->why : "(not LinkDown)";
}

// Virtual seconds at which the stream was asked for, shared between the service's and the link's threads.
class Attempts {
 public:
  // Returns the count under the same lock, so a handler learns its own attempt number, from 1,
  // even if another thread adds right after.
  std::size_t add(long long at) {
    std::lock_guard lock(mu_);
    at_.push_back(at);
    return at_.size();
  }
  std::size_t size() {
    std::lock_guard lock(mu_);
    return at_.size();
  }
  std::vector<long long> list() {
    std::lock_guard lock(mu_);
    return at_;
  }

 private:
  std::mutex mu_;
  std::vector<long long> at_;
};

}  // namespace

TEST(LinkEvents, StreamEventsBecomeEvents) {
  auto call = link::event_of("call",
                             link::event_data(R"({"id":"r1","tool":"read","args":{"z":1,"a":2},"deadline_ms":5})"));
  ASSERT_TRUE(call && call->is<Event::Call>());
  EXPECT_EQ(call->get<Event::Call>()->id, "r1");
  EXPECT_EQ(call->get<Event::Call>()->tool, "read");
  // The keys of args keep the order they arrived in: z before a.
  EXPECT_EQ(json::dump(call->get<Event::Call>()->args), R"({"z":1,"a":2})");
  EXPECT_EQ(call->get<Event::Call>()->deadline_ms, 5u);

  // kind is what number() gives: 0 Hello, 1 Call, 2 Cancel, 3 Replaced, 4 Released, 5 Held, 6
  // Answer. Data that is not JSON or has the wrong type still gives the event, with empty text, {}
  // and 900000 ms in place of what is missing; args given as null stay null. The choice folder
  // becomes session.
  struct Case {
    const char* name;
    const char* data;
    std::size_t kind;
    std::string summary;
  } cases[] = {
      {"call", "not json", 1, "||{}|900000"},
      {"call", R"({"args":null})", 1, "||null|900000"},
      {"call", R"({"id":7,"tool":"list","deadline_ms":2.5})", 1, "|list|{}|900000"},
      {"call", R"(["id"])", 1, "||{}|900000"},
      {"hello", R"({"session":"s1"})", 0, "s1"},
      {"hello", R"({"session":5})", 0, ""},
      {"cancel", R"({"id":"r1"})", 2, "r1"},
      {"answer", R"({"id":"r1","choice":"once"})", 6, "r1|once"},
      {"answer", R"({"id":"r1","choice":"folder"})", 6, "r1|session"},
      // A word the web may send some day, or none, is no.
      {"answer", R"({"id":"r1","choice":"Always"})", 6, "r1|deny"},
      {"answer", R"({"id":"r1"})", 6, "r1|deny"},
      {"held", R"({"on":true})", 5, "1"},
      {"held", R"({"on":"yes"})", 5, "0"},
      {"released", "", 4, ""},
      {"replaced", R"({"by":"Work Mac"})", 3, "Work Mac"},
  };
  for (const Case& c : cases) {
    auto e = link::event_of(c.name, link::event_data(c.data));
    ASSERT_TRUE(e.has_value()) << c.name << " " << c.data;
    EXPECT_EQ(e->number(), c.kind) << c.name << " " << c.data;
    std::string summary;
    if (auto* x = e->get<Event::Call>())
      summary = x->id + "|" + x->tool + "|" + json::dump(x->args) + "|" + std::to_string(x->deadline_ms);
    if (auto* x = e->get<Event::Hello>()) summary = x->session;
    if (auto* x = e->get<Event::Cancel>()) summary = x->id;
    if (auto* x = e->get<Event::Answer>()) summary = x->id + "|" + std::string(policy::choice_word(x->choice));
    if (auto* x = e->get<Event::Held>()) summary = x->on ? "1" : "0";
    if (auto* x = e->get<Event::Replaced>()) summary = x->by;
    EXPECT_EQ(summary, c.summary) << c.name << " " << c.data;
  }
  // Names are matched exactly, capitals included, and an unknown name gives no event.
  EXPECT_FALSE(link::event_of("Call", Json::object()).has_value());
  EXPECT_FALSE(link::event_of("ping", Json::object()).has_value());
}

// The agent's wait is taken only as an unsigned integer; anything else is the default wait.
TEST(LinkEvents, DeadlineIsTheDefaultUnlessAnUnsignedInteger) {
  // 18446744073709551615 is the largest unsigned 64-bit value and is taken whole; one more no
  // longer fits and falls back to 900000. 1e3 is a whole number but is written as a floating one,
  // so it falls back as well. 0 is kept, not read as missing.
  struct Case {
    const char* data;
    std::uint64_t ms;
  } cases[] = {{R"({"deadline_ms":0})", 0},
               {R"({"deadline_ms":5000})", 5000},
               {R"({"deadline_ms":18446744073709551615})", 18446744073709551615u},
               {R"({})", 900000},
               {R"({"deadline_ms":-1})", 900000},
               {R"({"deadline_ms":-9223372036854775808})", 900000},
               {R"({"deadline_ms":-0.5})", 900000},
               {R"({"deadline_ms":2.5})", 900000},
               {R"({"deadline_ms":1e3})", 900000},
               {R"({"deadline_ms":18446744073709551616})", 900000},
               {R"({"deadline_ms":"5000"})", 900000},
               {R"({"deadline_ms":true})", 900000},
               {R"({"deadline_ms":null})", 900000},
               {R"({"deadline_ms":[5]})", 900000}};
  for (const Case& c : cases) {
    auto e = link::event_of("call", link::event_data(c.data));
    ASSERT_TRUE(e && e->is<Event::Call>()) << c.data;
    EXPECT_EQ(e->get<Event::Call>()->deadline_ms, c.ms) << c.data;
  }
}

TEST(LinkEvents, BeatInterval) {
  // Unsigned integers are held between 1000 and 60000: 500 gives 1000 and 90000 gives 60000. The
  // largest 64-bit value must also end at 60000, so the limit has to be applied before any signed
  // conversion that would turn it negative. Other values give 20000.
  struct Case {
    const char* hello;
    long long ms;
  } cases[] = {{R"({"beat_ms":500})", 1000},
               {R"({"beat_ms":90000})", 60000},
               {R"({})", 20000},
               {R"({"beat_ms":2.5})", 20000},
               {R"({"beat_ms":-5})", 20000},
               {R"({"beat_ms":"5000"})", 20000},
               {R"({"beat_ms":5000})", 5000},
               {R"({"beat_ms":18446744073709551615})", 60000}};
  for (const Case& c : cases) EXPECT_EQ(link::beat_interval(link::event_data(c.hello)).count(), c.ms) << c.hello;
}

TEST(LinkRun, ReadsTheStreamUntilReleased) {
  NoDirect no_direct;
  FakeService svc;
  svc.route("GET", "/desk/stream", [](const test::Seen&) {
    return Answer::events([](StreamWriter& w) {
      // Two data lines of one event are joined by a line break, which JSON allows between members,
      // and lines may end in CR LF.
      w.send("event: call\r\ndata: {\"id\":\"r1\",\r\ndata: \"tool\":\"read\"}\r\n\r\n");
      w.send(": keep-alive comment\n\n");
      w.send("event:cancel\ndata: {\"id\":\"r1\"}\n\n");  // no blank after the colon: ignored
      // The first event has data but no name and yields nothing; its end must clear the data, or
      // r2 would be read together with lost.
      w.send("data: {\"id\":\"lost\"}\n\nevent: cancel\ndata: {\"id\":\"r2\"}\n\n");
      w.event("hello", R"({"beat_ms":1000})");
      w.event("held", R"({"on":false})");
      w.event("answer", R"({"id":"r3","choice":"always"})");
      w.event("mystery", "{}");
      w.event("released", "{}");
      // Sent after released, so it must not appear among the events; the script then holds the
      // stream open, and run has to return because of released and not because the stream ended.
      w.event("call", R"({"id":"after"})");
      w.wait_until([](const auto&) { return false; });
    });
  });
  auto vt = VirtualTime::make();
  auto link = Link::create(svc.base() + "/", "acct", 5, vt->timing());
  auto [tx, rx] = event_channel();
  Link::run(link, tx, "hello-value");

  auto events = test::drain(rx);
  std::vector<std::size_t> kinds;
  for (const auto& e : events) kinds.push_back(e.number());
  EXPECT_EQ(kinds, (std::vector<std::size_t>{1, 2, 0, 5, 6, 4}));
  const auto* call = events[0].get<Event::Call>();
  EXPECT_EQ(call->id, "r1");
  EXPECT_EQ(call->tool, "read");
  EXPECT_EQ(call->args, Json::object());
  EXPECT_EQ(call->deadline_ms, 900000u);
  EXPECT_EQ(events[1].get<Event::Cancel>()->id, "r2");
  EXPECT_EQ(events[2].get<Event::Hello>()->session, "");

  auto attach = svc.actions("attach");
  ASSERT_EQ(attach.size(), 1u);
  EXPECT_EQ(attach[0].body, R"({"action":"attach","instance_id":5})");
  // Two tokens are in play: the account's own opens attach, and the one attach gives back opens
  // the stream.
  EXPECT_EQ(attach[0].header("authorization"), "Bearer acct");
  auto stream = svc.seen("/desk/stream");
  ASSERT_EQ(stream.size(), 1u);
  EXPECT_EQ(stream[0].target, "/desk/stream");
  EXPECT_EQ(stream[0].header("authorization"), std::string("Bearer ") + FakeService::kLinkToken);
  EXPECT_EQ(stream[0].header("accept"), "text/event-stream");
  EXPECT_EQ(stream[0].header("x-desk-hello"), "hello-value");
  EXPECT_EQ(vt->sleeps(), 0u) << "released: no wait, no reconnect";
  EXPECT_EQ(svc.count("/desk/reply"), 0u) << "a hello without a session starts no heartbeat";
}

TEST(LinkRun, HeartbeatsAtTheIntervalTheHelloSets) {
  NoDirect no_direct;
  // first and second are the virtual times of the first two beats. Waiting goes in steps of 250
  // ms, so 1100 ends at the fifth step, 1250, and the second beat follows at 2500.
  struct Case {
    const char* hello;
    long long first, second;
  } cases[] = {
      {R"({"session":"s1","beat_ms":500})", 1000, 2000},      {R"({"session":"s1","beat_ms":1100})", 1250, 2500},
      {R"({"session":"s1","beat_ms":90000})", 60000, 120000}, {R"({"session":"s1"})", 20000, 40000},
      {R"({"session":"s1","beat_ms":-1})", 20000, 40000},
  };
  for (const Case& c : cases) {
    FakeService svc;
    auto vt = VirtualTime::make();
    // The service is declared earlier and so destroyed later than these; its handlers hold shared
    // pointers, so the list and its mutex last as long as they do.
    auto beats = std::make_shared<std::vector<long long>>();
    auto mu = std::make_shared<std::mutex>();
    svc.route("POST", "/desk/reply", [&svc, vt, beats, mu](const test::Seen&) {
      {
        std::lock_guard lock(*mu);
        beats->push_back(vt->elapsed_ms());
      }
      // Called after the lock is released, since the stream script takes the same mutex when it
      // counts the beats.
      svc.poke();
      return Answer::json(Json{{"ok", true}});
    });
    svc.route("GET", "/desk/stream", [hello = std::string(c.hello), beats, mu](const test::Seen&) {
      return Answer::events([hello, beats, mu](StreamWriter& w) {
        w.event("hello", hello);
        w.wait_until([&](const auto&) {
          std::lock_guard lock(*mu);
          return beats->size() >= 2;
        });
        w.event("replaced", R"({"by":"other"})");
      });
    });
    auto link = Link::create(svc.base(), "acct", 1, vt->timing());
    auto [tx, rx] = event_channel();
    Link::run(link, tx, "h");
    auto events = test::drain(rx);
    ASSERT_EQ(events.size(), 2u) << c.hello;
    EXPECT_EQ(events[0].get<Event::Hello>()->session, "s1");
    EXPECT_EQ(events[1].get<Event::Replaced>()->by, "other");
    std::vector<long long> at;
    {
      std::lock_guard lock(*mu);
      at = *beats;
    }
    ASSERT_GE(at.size(), 2u) << c.hello;
    EXPECT_EQ(at[0], c.first) << c.hello;
    EXPECT_EQ(at[1], c.second) << c.hello;
    EXPECT_EQ(svc.seen("/desk/reply")[0].body, R"({"session":"s1","beat":true})");
  }
}

TEST(LinkBeats, AFailedBeatIsRetriedAndA409EndsThem) {
  NoDirect no_direct;
  FakeService svc;
  auto vt = VirtualTime::make();
  // The three answers cover the paths: 500 is passed over and the next beat still goes out, 200 is
  // the normal case, and 409 ends the beats.
  auto answers = std::make_shared<std::atomic<int>>(0);
  svc.route("POST", "/desk/reply", [answers](const test::Seen&) {
    switch ((*answers)++) {
      case 0: return Answer::text("<html>oops</html>", 500);
      case 1: return Answer::json(Json{{"ok", true}});
      default: return Answer::json(Json{{"error", "session ended"}}, 409);
    }
  });
  auto link = Link::create(svc.base(), "acct", 1, vt->timing());
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // A backstop so a heartbeat that never ends cannot hang the test.
  vt->on_sleep([clock = vt.get(), ended](std::size_t) {
    if (clock->elapsed_ms() > 3600000) *ended = true;
  });
  // The checks below do not wait, so they rest on the beats being over when start_beats returns.
  // ended is still false then: the 409 ends the beats without setting the flag, and the backstop
  // did not fire.
  link->start_beats(ended, milliseconds(1000), "s9");
  EXPECT_FALSE(ended->load());
  EXPECT_EQ(svc.count("/desk/reply"), 3u);
  EXPECT_EQ(vt->elapsed_ms(), 3000) << "beats at 1, 2 and 3 s, and none after the 409";
}

TEST(LinkRun, QuickFailuresBackOffUpToThirtySeconds) {
  NoDirect no_direct;
  FakeService svc;
  auto vt = VirtualTime::make();
  std::shared_ptr<Link> link;
  auto attempts = std::make_shared<Attempts>();
  svc.route("GET", "/desk/stream", [vt, attempts](const test::Seen&) {
    attempts->add(vt->elapsed_ms() / 1000);
    return Answer::text("<html>down</html>", 503);
  });
  link = Link::create(svc.base(), "acct", 1, vt->timing());
  // Stopping in the wait after the seventh attempt ends the run. The waits before it are 2, 4, 8,
  // 16, 30 and 30 s, which put the attempts at 0, 2, 6, 14, 30, 60 and 90.
  vt->on_sleep([&link, attempts](std::size_t) {
    if (attempts->size() == 7) link->stop();
  });
  auto [tx, rx] = event_channel();
  Link::run(link, tx, "h");
  EXPECT_EQ(attempts->list(), (std::vector<long long>{0, 2, 6, 14, 30, 60, 90}));
  auto events = test::drain(rx);
  ASSERT_EQ(events.size(), 7u);
  for (const auto& e : events) EXPECT_EQ(why_of(e), "503: <html>down</html>");
  EXPECT_EQ(svc.actions("attach").size(), 1u) << "the access is cached between attempts";
}

TEST(LinkRun, ALongConnectionResetsTheBackOff) {
  NoDirect no_direct;
  FakeService svc;
  auto vt = VirtualTime::make();
  std::shared_ptr<Link> link;
  auto attempts = std::make_shared<Attempts>();
  svc.route("GET", "/desk/stream", [vt, attempts](const test::Seen&) {
    const std::size_t n = attempts->add(vt->elapsed_ms() / 1000);
    return Answer::events([vt, n](StreamWriter& w) {
      w.event("hello", "{}");
      // The first connection lasts 61 s and a wait of 2 s follows, so the second attempt is at 63;
      // that connection takes no virtual time, so the next wait is 4 s and the third attempt is at
      // 67.
      if (n == 1) vt->advance(std::chrono::seconds(61));
    });
  });
  link = Link::create(svc.base(), "acct", 1, vt->timing());
  vt->on_sleep([&link, attempts](std::size_t) {
    if (attempts->size() == 3) link->stop();
  });
  auto [tx, rx] = event_channel();
  Link::run(link, tx, "h");
  EXPECT_EQ(attempts->list(), (std::vector<long long>{0, 63, 67}));
  auto events = test::drain(rx);
  // A Hello and a LinkDown for each of the three connections: a stream that ends in good order
  // still counts as down.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(why_of(events[1]), "the link closed; reconnecting");
}

TEST(LinkRun, AStopDuringTheWaitEndsTheLoopAtTheNextStep) {
  NoDirect no_direct;
  FakeService svc;
  svc.route("GET", "/desk/stream", [](const test::Seen&) { return Answer::text("", 500); });
  auto vt = VirtualTime::make();
  auto link = Link::create(svc.base(), "acct", 1, vt->timing());
  // The 2 s wait is eight sleeps of 250 ms; a stop in the third must end it there, with no second
  // attempt.
  vt->on_sleep([&link](std::size_t n) {
    if (n == 3) link->stop();
  });
  auto [tx, rx] = event_channel();
  Link::run(link, tx, "h");
  EXPECT_EQ(vt->sleeps(), 3u);
  auto events = test::drain(rx);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(why_of(events[0]), "500: ");
  EXPECT_TRUE(link->reply("s", "r", Json::object()).error() == "this computer has stopped lending itself");
}

TEST(LinkRun, A401DropsTheAccessAndTheNextAttemptAttachesAgain) {
  NoDirect no_direct;
  FakeService svc;
  auto n = std::make_shared<std::atomic<int>>(0);
  svc.route("GET", "/desk/stream", [n](const test::Seen&) {
    if ((*n)++ == 0) return Answer::json(Json{{"error", "token expired"}}, 401);
    return Answer::events([](StreamWriter& w) { w.event("released", ""); });
  });
  auto vt = VirtualTime::make();
  auto link = Link::create(svc.base(), "acct", 1, vt->timing());
  auto [tx, rx] = event_channel();
  Link::run(link, tx, "h");
  auto events = test::drain(rx);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(why_of(events[0]), "401: token expired");
  EXPECT_TRUE(events[1].is<Event::Released>());
  EXPECT_EQ(svc.actions("attach").size(), 2u);
  // The wait after a 401 is the usual first one of 2 s; dropping the access does not bring the
  // retry forward.
  EXPECT_EQ(vt->elapsed_ms(), 2000);
}

// Each case fails once; the stop set at the first wait step ends the loop there.
TEST(LinkRun, BrokenAnswersEndInLinkDown) {
  NoDirect no_direct;
  using Setup = std::function<void(FakeService&)>;
  auto stream_of = [](const std::function<void(StreamWriter&)>& script) {
    return [script](FakeService& svc) {
      svc.route("GET", "/desk/stream", [script](const test::Seen&) { return Answer::events(script); });
    };
  };
  auto attach_gives = [](const std::string& body, int status = 200) {
    return [body, status](FakeService& svc) {
      svc.action("attach",
                 [body, status](const test::Seen&) { return Answer::text(body, status, "application/json"); });
    };
  };
  struct Case {
    const char* what;
    Setup setup;
    std::string why;
    // Events that come before the LinkDown; only the row that sends a hello sets it.
    std::size_t events_before = 0;
  } cases[] = {
      {"cut mid-event", stream_of([](StreamWriter& w) {
         w.event("hello", "{}");
         w.send("event: call\ndata: {\"id\":");
         // Breaks the connection without finishing the answer, which gives another text than a
         // script that just returns, as in the row "stream ends". There the event lacks its blank
         // line and is dropped, not delivered as a call.
         w.cut();
       }),
       "the connection closed before the answer was complete", 1},
      {"endless line", stream_of([](StreamWriter& w) {
         const std::string block(1 << 20, 'x');
         // Up to 40 MiB with no line break, against a limit of 32 MiB; the loop ends early once
         // send fails because the link has hung up.
         for (int i = 0; i < 40 && w.send(block); ++i) {
         }
       }),
       "a line of the stream was longer than 32 MiB"},
      {"invalid UTF-8", stream_of([](StreamWriter& w) { w.send("event: call\ndata: \xff\n\n"); }),
       "the stream sent text that is not valid UTF-8"},
      {"stream ends", stream_of([](StreamWriter& w) { w.send("event: call\ndata: {}"); }),
       "the link closed; reconnecting"},
      {"attach not JSON", attach_gives("<html>hi</html>"), "Failed to read JSON: not valid JSON at byte 1"},
      {"attach without ok", attach_gives(R"({"api_base":"x","token":"t"})"), "refused"},
      {"attach without api_base", attach_gives(R"({"ok":true,"token":"t"})"), "attach gave no api_base"},
      {"attach token not text", attach_gives(R"({"data":{"ok":true,"api_base":"x","token":1}})"),
       "attach gave no token"},
      {"attach refused", attach_gives(R"({"error":"key revoked"})", 401), "401: key revoked"},
      {"api base nobody serves",
       attach_gives("{\"ok\":true,\"token\":\"t\",\"api_base\":\"http://127.0.0.1:" +
                    std::to_string(test::closed_port()) + "\"}"),
       "could not connect to the server: Connection refused (os error 111)"},
  };
  for (const Case& c : cases) {
    FakeService svc;
    c.setup(svc);
    auto vt = VirtualTime::make();
    auto link = Link::create(svc.base(), "acct", 1, vt->timing());
    vt->on_sleep([&link](std::size_t) { link->stop(); });
    auto [tx, rx] = event_channel();
    Link::run(link, tx, "h");
    auto events = test::drain(rx);
    ASSERT_EQ(events.size(), c.events_before + 1) << c.what;
    EXPECT_EQ(why_of(events.back()), c.why) << c.what;
  }
}

TEST(LinkRun, AStopEndsAQuietStreamPromptly) {
  NoDirect no_direct;
  FakeService svc;
  svc.route("GET", "/desk/stream", [](const test::Seen&) {
    return Answer::events([](StreamWriter& w) {
      w.event("hello", "{}");
      w.wait_until([](const auto&) { return false; });
    });
  });
  auto link = Link::create(svc.base(), "acct", 1);
  auto [tx, rx] = event_channel();
  std::thread runner([link, tx = tx] { Link::run(link, tx, "h"); });
  // Waiting for the hello makes sure the stream is open before the stop; 30 s is just a bound for
  // a failing run.
  auto hello = rx.recv_for(std::chrono::seconds(30));
  ASSERT_TRUE(hello && hello->is<Event::Hello>());
  link->stop();
  runner.join();
  // Seen before the next read: no event; seen during it: the stop ended the read, not the 45 s
  // silence limit.
  auto events = test::drain(rx);
  ASSERT_LE(events.size(), 1u);
  if (!events.empty()) {
    EXPECT_EQ(why_of(events[0]), "the request was stopped");
  }
}

// The owner disconnects while the link waits for the line that ends a call; the call is not handed
// to the broker.
TEST(LinkRun, ALineArrivingAfterTheStopIsNotHandled) {
  NoDirect no_direct;
  FakeService svc;
  auto vt = VirtualTime::make();
  auto link = Link::create(svc.base(), "acct", 1, vt->timing());
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  svc.route("POST", "/desk/reply", [&svc, link, stopped](const test::Seen&) {
    // stop comes before the flag: the script sends the closing blank line once it sees stopped, so
    // that line cannot arrive before the link was stopped.
    link->stop();
    *stopped = true;
    svc.poke();
    return Answer::json(Json{{"error", "enough"}}, 409);
  });
  svc.route("GET", "/desk/stream", [stopped](const test::Seen&) {
    return Answer::events([stopped](StreamWriter& w) {
      w.event("hello", R"({"session":"s1","beat_ms":1000})");
      // One line break only: without the blank line the event is not complete and the link keeps
      // reading.
      w.send("event: call\ndata: {\"id\":\"late\",\"tool\":\"read\"}\n");
      w.wait_until([&](const auto&) { return stopped->load(); });
      w.send("\n");
      w.wait_until([](const auto&) { return false; });
    });
  });
  auto [tx, rx] = event_channel();
  Link::run(link, tx, "h");
  auto events = test::drain(rx);
  ASSERT_FALSE(events.empty());
  EXPECT_TRUE(events[0].is<Event::Hello>());
  for (const auto& e : events) EXPECT_FALSE(e.is<Event::Call>()) << "a call was handled after the stop";
  // Either nothing more, or the read itself saw the stop.
  ASSERT_LE(events.size(), 2u);
  if (events.size() == 2) {
    EXPECT_EQ(why_of(events[1]), "the request was stopped");
  }
}

TEST(LinkAccess, DirectFromTheEnvironment) {
  FakeService svc;
  {
    test::EnvGuard api("PARVISEL_API_BASE", svc.base() + "//");
    test::EnvGuard token("PARVISEL_TOKEN", "direct-token");
    // With both variables set this URL goes unused: access comes from the environment, and the two
    // slashes that end PARVISEL_API_BASE do not show up in the request target.
    auto link = Link::create("http://127.0.0.1:1", "acct", 1);
    svc.route("GET", "/desk/stream",
              [](const test::Seen&) { return Answer::events([](StreamWriter& w) { w.event("released", ""); }); });
    auto [tx, rx] = event_channel();
    Link::run(link, tx, "h");
    EXPECT_EQ(svc.actions("attach").size(), 0u);
    auto stream = svc.seen("/desk/stream");
    ASSERT_EQ(stream.size(), 1u);
    EXPECT_EQ(stream[0].target, "/desk/stream");
    EXPECT_EQ(stream[0].header("authorization"), "Bearer direct-token");
  }
  // The override needs both values and a token that is not empty; with half of it the link
  // attaches as usual. The service is shared by the rows, so the count is compared with the one
  // before.
  struct Case {
    std::optional<std::string> api, token;
  } halves[] = {{svc.base(), std::nullopt}, {std::nullopt, "direct-token"}, {svc.base(), ""}};
  for (const Case& c : halves) {
    test::EnvGuard api("PARVISEL_API_BASE", c.api);
    test::EnvGuard token("PARVISEL_TOKEN", c.token);
    const std::size_t before = svc.actions("attach").size();
    auto link = Link::create(svc.base(), "acct", 1);
    ASSERT_TRUE(link->access().has_value());
    EXPECT_EQ(svc.actions("attach").size(), before + 1);
  }
}

TEST(LinkAccess, CachedUntilNinetySecondsBeforeExpiry) {
  NoDirect no_direct;
  FakeService svc;
  auto vt = VirtualTime::make();
  auto link = Link::create(svc.base(), "acct", 1, vt->timing());
  // The unlock is kept outside the link. The first attach carries it; once forgotten, the second
  // does not.
  plane::keep_unlock("tok", std::chrono::steady_clock::now() + std::chrono::minutes(5));
  ASSERT_TRUE(link->access().has_value());
  plane::forget_unlock();
  // Measured from the first attach, the access still holds at 749 s and is renewed at 751 s, so
  // the limit lies between.
  vt->advance(std::chrono::seconds(749));
  ASSERT_TRUE(link->access().has_value());
  EXPECT_EQ(svc.actions("attach").size(), 1u);
  vt->advance(std::chrono::seconds(2));
  ASSERT_TRUE(link->access().has_value());
  auto attach = svc.actions("attach");
  ASSERT_EQ(attach.size(), 2u);
  EXPECT_EQ(attach[0].body, R"({"action":"attach","instance_id":1,"unlock":"tok"})");
  EXPECT_EQ(attach[1].body, R"({"action":"attach","instance_id":1})");

  // A failed renewal leaves the old value in place but is reported.
  svc.action("attach", [](const test::Seen&) { return Answer::json(Json{{"ok", false}, {"message", "no"}}); });
  // Without this the access renewed just above would be served again and the refusal never
  // reached.
  link->forget_access();
  EXPECT_EQ(link->access().error(), "no");
}
