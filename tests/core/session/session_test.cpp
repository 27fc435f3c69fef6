/*
 * Runs sessions, and the pool and report lane beneath them, against a fake service in the same
 * process, checking both the events that come back and the requests the service saw. A session
 * test routes the answers it needs, calls session::start, hands effects to perform, and pulls
 * events from the receiver until the awaited kind arrives. Effects that go to workers finish in no
 * fixed order, so their results are sorted before they are compared. The burst and report tests
 * build Link, Pool and ReportLane directly, because they need control over how many posts run at
 * once and when.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/platform/os.hpp"
#include "core/session/reports.hpp"
#include "core/util/base64.hpp"
#include "tests/core/session/session_fixture.hpp"
#include "tests/support/eventually.hpp"

using namespace parvisel;
using namespace parvisel::test;
using namespace std::chrono_literals;

namespace {

// Shape of a thread as the service lists or creates it. The tests that open threads pass only the
// id, the name and sometimes the kind; the kind matters because a "task" is not picked as the chat
// to reopen.
Json thread_json(std::int64_t id, std::string name, std::string kind = "chat", std::string updated = "2025-01-02",
                 std::int64_t last_seq = 1) {
  return Json{{"id", id},
              {"name", std::move(name)},
              {"kind", std::move(kind)},
              {"last_seq", last_seq},
              {"updated_at", std::move(updated)}};
}

// Text that does not decode comes back inside a readable marker instead of an empty optional being
// dereferenced, so a failed comparison shows the raw header.
std::string decoded_hello(std::string_view text) {
  auto bytes = base64::decode_url(text);
  return bytes ? *bytes : "(not base64: " + std::string(text) + ")";
}

}  // namespace

TEST_F(SessionTest, HelloNamesThisComputerItsSharesAndItsSystem) {
  Config c = config();
  // The root carries the path "/tmp", yet the hello expected below lists only its name and mode:
  // the local path is not sent.
  c.roots = {{"docs", "/tmp", "ask"}};
  const std::string os(platform::os_name(platform::current_os()));
#ifdef __APPLE__
  // Pins the system name by itself. The expected hello is built from the same `os` value, so a
  // wrong name would otherwise match itself.
  EXPECT_EQ(os, "macos");
#else
  EXPECT_EQ(os, "linux");
#endif
  // The JSON is compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(
      decoded_hello(session::hello(c)),
      R"({"name":"studio","os":")" + os +
          R"(","version":"26.1114.1","web_answers":true,"browser":false,"roots":[{"name":"docs","mode":"ask"}]})");
  const std::string text = session::hello(c);
  // The hello travels in a header as unpadded base64url, so the two characters of the ordinary
  // base64 alphabet that differ and the padding sign must be absent.
  EXPECT_EQ(text.find_first_of("+/="), std::string::npos);
  c.web_answers = false;
  c.browser.enabled = true;
  c.roots.clear();
  // The second argument takes the place of the configured name "studio". Its quotes must come out
  // escaped, or the JSON would break at Mac.
  EXPECT_EQ(decoded_hello(session::hello(c, "Kim's \"Mac\"")),
            R"({"name":"Kim's \"Mac\"","os":")" + os +
                R"(","version":"26.1114.1","web_answers":false,"browser":true,"roots":[]})");
}

TEST_F(SessionTest, NothingSharedStartsNoLink) {
  Config c = config();
  // An empty agent name is replaced by "your agent" in the app.
  c.agent_name = "";
  auto s = session::start(c, 42, true, false);
  EXPECT_FALSE(s.lent);
  EXPECT_EQ(s.app->agent, "your agent");
  EXPECT_EQ(s.app->status, "connecting…");
  EXPECT_TRUE(s.app->web_answers);
  // The second argument of start picks the cache folder: 42 gives "i42", under the settings folder
  // that the fixture sets through PARVISEL_HOME.
  EXPECT_EQ(s.app->chat.cache_dir(), dir_ / "settings" / "cache" / "i42");
  EXPECT_EQ(s.app->log_path, dir_ / "settings" / "log.jsonl");

  // Submitting the command only queues its effect; perform without arguments then carries it out.
  // With nothing lent, the pause becomes a status line and the policy is left as it was.
  s.app->chat.submit("/pause");
  s.perform();
  EXPECT_EQ(s.app->chat.items().back().as<chat::Item::Status>()->text, session::kNotLentText);
  EXPECT_FALSE(s.app->policy.paused);
  EXPECT_FALSE(s.lent) << "the pause started the link";  // only the link thread asks for the stream
  EXPECT_EQ(svc_.count("/desk/stream"), 0u);
}

TEST_F(SessionTest, ALentBrowserAloneStartsTheLinkWithNoRoots) {
  Config c = config();
  c.browser.enabled = true;
  // The predicate never holds, so the stream stays open after its hello. A handler that returned
  // would end the stream, and the exact count of one stream request below depends on it lasting.
  svc_.route("GET", "/desk/stream", [](const Seen&) {
    return Answer::events([](StreamWriter& w) {
      w.event("hello", R"({"session":"s1"})");
      w.wait_until([](const auto&) { return false; });
    });
  });
  auto s = session::start(c, 42, true, false);
  EXPECT_TRUE(s.lent);
  auto events = until_kind<Event::Hello>(s);
  // The fixture's wait gives up after its patience and returns whatever came, possibly nothing.
  // Size and kind are therefore both checked before the last event is used.
  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(events.back().is<Event::Hello>());
  const auto stream = svc_.seen("/desk/stream");
  ASSERT_EQ(stream.size(), 1u);
  EXPECT_NE(decoded_hello(stream[0].header("x-desk-hello")).find(R"("browser":true,"roots":[]})"), std::string::npos);
  // The bye has to name session "s1", which is known only from this hello, so the app must take
  // the event before the session ends.
  s.app->on_event(std::move(events.back()));
  s.end();
  EXPECT_TRUE(s.link->stopped());
  // Waits instead of looking once, which allows for a bye that reaches the service after end has
  // returned.
  EXPECT_TRUE(svc_.wait_until([](const std::vector<Seen>& seen) {
    for (const Seen& r : seen)
      if (r.path == "/desk/reply" && r.json() == Json{{"session", "s1"}, {"bye", true}}) return true;
    return false;
  }));
}

TEST_F(SessionTest, EffectsRunOnWorkersWhileQuitAndPauseHappenAtOnce) {
  svc_.route("POST", "/api/rooms/5/messages", [](const Seen&) { return Answer::json(Json{{"ok", true}}); });
  svc_.route("GET", "/api/rooms/5/messages", [](const Seen&) {
    return Answer::json(Json{{"messages", Json::array({Json{{"seq", 1}, {"kind", "instance"}, {"body", "hi"}}})},
                             {"more_before", false},
                             {"last_seq", 1}});
  });
  Config c = config();
  c.roots = {{"docs", dir_.mkdir("docs").string(), "ask"}};
  auto s = session::start(c, 7, false, false);
  s.lent = true;  // as if the link thread ran
  // Quit stands before TogglePause on purpose: both must take effect, so a quit does not cut off
  // the effects listed after it.
  s.perform({{chat::Effect::Post{5, "seat-a", "hello"}},
             {chat::Effect::LoadMessages{5, "seat-a", plane::Which::Newest, 0}},
             {chat::Effect::Quit{}},
             {chat::Effect::TogglePause{}}});
  // Read straight after perform with no waiting, which holds only because these two effects are
  // handled on the calling thread and not by a worker.
  EXPECT_TRUE(s.app->quit);
  EXPECT_TRUE(s.app->policy.paused);
  std::vector<std::string> got;
  for (int i = 0; i < 2; ++i) {
    // Each wait stops at the first of either kind, so two rounds collect both results whichever
    // worker finishes first.
    auto events = until(s, [](const Event& e) { return e.is<Event::Posted>() || e.is<Event::Messages>(); });
    ASSERT_FALSE(events.empty());
    got.push_back(events.back().is<Event::Posted>() ? "posted" : summary(events.back()));
  }
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::string>{"messages 5 newest 0 (1)", "posted"}));
  const auto posts = svc_.seen("/api/rooms/5/messages");
  // Requests are looked up by path alone, so the one POST and the one GET both count. Both must
  // carry the room's seat as bearer, not the account key "acct".
  ASSERT_EQ(posts.size(), 2u);
  for (const Seen& r : posts) EXPECT_EQ(r.header("authorization"), "Bearer seat-a");
}

TEST_F(SessionTest, ARefusedSeatIsRenewedOnceAndOnlyAsARenewal) {
  // A renewed seat is written to the saved configuration, which is loaded again below, so there
  // has to be one on disk first.
  save(config());
  // Handlers count and read these on the service's threads while the test body reads or changes
  // them, hence the atomics.
  std::atomic<int> seats{0};
  svc_.action("threads.seat", [&](const Seen&) {
    ++seats;
    return Answer::json(Json{{"ok", true}, {"seat", {{"token", "seat-new"}}}});
  });
  std::atomic<bool> new_seat_works{true};
  // Answers 401 to the old seat, and to the new one as well once new_seat_works is cleared, so one
  // route serves both halves of the test.
  svc_.route("GET", "/api/rooms/5/messages", [&](const Seen& r) {
    if (r.header("authorization") != "Bearer seat-new" || !new_seat_works)
      return Answer::json(Json{{"error", "no such seat"}}, 401);
    return Answer::json(Json{{"messages", Json::array()}, {"last_seq", 0}});
  });
  auto s = session::start(config(), 7, false, false);
  s.perform({{chat::Effect::LoadMessages{5, "seat-old", plane::Which::Newer, 9}}});
  auto events = until_kind<Event::Messages>(s);
  // The full path in order: seat-old gets a 401, threads.seat hands out seat-new, the note and the
  // renewing Opened go out, and the same request is repeated. The repeat keeps its direction and
  // its starting point 9.
  EXPECT_EQ(summaries(events),
            (std::vector<std::string>{"note: this device had lost its seat in the thread; it has a new one",
                                      "opened 5 seat-new renew", "messages 5 newer 9 (0)"}));
  EXPECT_EQ(Config::load().seats.at("5"), "seat-new");

  // The new seat refused as well: one renewal, then the failure, marked so the transcript asks for no more.
  new_seat_works = false;
  // The effect carries seat-old again although seat-new is already saved, so the round starts with
  // a 401 as before. This time the repeat with seat-new is refused too, and the failure is
  // reported instead of a further renewal.
  s.perform({{chat::Effect::LoadMessages{5, "seat-old", plane::Which::Newer, 9}}});
  events = until_kind<Event::Problem>(s);
  ASSERT_FALSE(events.empty());
  const auto* problem = events.back().get<Event::Problem>();
  ASSERT_NE(problem, nullptr);
  EXPECT_EQ(problem->text, "could not read the thread: 401: no such seat");
  ASSERT_TRUE(problem->failed);
  EXPECT_TRUE(problem->failed->seat_refused);
  // One renewal from each half: 1 + 1 = 2. A loop of renewals would show here as a higher count.
  EXPECT_EQ(seats.load(), 2);
  // The trailing false forbids a renewal, so the 401 becomes a problem at once and the seat count
  // stays at 2.
  s.perform({{chat::Effect::LoadMessages{5, "seat-old", plane::Which::Newer, 9, false}}});
  events = until_kind<Event::Problem>(s);
  EXPECT_EQ(seats.load(), 2);
}

TEST(SessionChoose, NewestChatOrTheOneToReopen) {
  auto t = [](std::int64_t id, std::string kind, std::string updated, std::int64_t last) {
    plane::Thread th;
    th.id = id;
    th.kind = std::move(kind);
    th.updated_at = std::move(updated);
    th.last_seq = last;
    return th;
  };
  // Threads 1 and 3 share a date, so last_seq decides: 9 beats 5 and 3 is chosen. Thread 2 has the
  // latest date but is a task, so it is taken only when named as the one to reopen.
  const std::vector<plane::Thread> three{t(1, "chat", "2025-01-02", 5), t(2, "task", "2025-03-01", 1),
                                         t(3, "chat", "2025-01-02", 9)};
  // An id to reopen that is not in the list, such as 99, falls back to the newest chat. With date
  // and last_seq both equal, 4 wins over 1. Dates compare as text, so "2025-01-02T10" beats its
  // own prefix "2025-01-02" even with a lower last_seq. The kind is matched exactly, so "Chat" is
  // no chat and nothing is chosen.
  struct Case {
    std::vector<plane::Thread> list;
    std::optional<std::int64_t> reopen;
    std::optional<std::int64_t> chosen;
  } cases[] = {
      {three, std::nullopt, 3},
      {three, 2, 2},
      {three, 99, 3},
      {{t(1, "chat", "2025-01-02", 5), t(4, "chat", "2025-01-02", 5)}, std::nullopt, 4},
      {{t(1, "chat", "2025-01-02", 5), t(4, "chat", "2025-01-02T10", 1)}, std::nullopt, 4},
      {{t(1, "Chat", "2025", 1), t(2, "task", "2026", 1)}, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto chosen = session::choose(c.list, c.reopen);
    // Both sides are reduced to an optional id, so "nothing chosen" compares like any other
    // result.
    EXPECT_EQ(chosen ? std::optional<std::int64_t>(chosen->id) : std::nullopt, c.chosen);
  }
}

TEST_F(SessionTest, OpeningThreads) {
  save(config());
  // The list holds one task and no chat, which is what makes open_first create a thread. It also
  // lets thread 3 be opened later, while thread 4 is unknown.
  svc_.action("threads.list", [](const Seen&) {
    return Answer::json(Json{{"ok", true}, {"threads", Json::array({thread_json(3, "Plan", "task")})}});
  });
  std::atomic<int> made{0};
  svc_.action("threads.create", [&](const Seen& r) {
    // The number is taken once per call, so two creations running together still get different ids
    // and seats: 101 with seat-1, then 102 and 103.
    const int n = ++made;
    return Answer::json(Json{{"ok", true},
                             {"thread", thread_json(100 + n, json::text_at(r.json(), "name"))},
                             {"seat", {{"token", "seat-" + std::to_string(n)}}}});
  });
  svc_.action("threads.seat",
              [](const Seen&) { return Answer::json(Json{{"ok", true}, {"seat", {{"token", "s3"}}}}); });
  auto s = session::start(config(), 7, false, false);

  // No chat to reopen: a new one named "Terminal", remembered.
  s.open_first(std::nullopt, std::nullopt);
  auto events = until_kind<Event::Opened>(s);
  EXPECT_EQ(summaries(events), (std::vector<std::string>{"opened 101 seat-1"}));
  EXPECT_EQ(events.back().get<Event::Opened>()->thread.name, "Terminal");
  Config saved = Config::load();
  EXPECT_EQ(saved.thread_id, 101);
  // Seats are stored under the thread id written as text.
  EXPECT_EQ(saved.seats.at("101"), "seat-1");

  // An empty name becomes "Terminal", as for the first thread. The two run on workers, so their
  // names are sorted before the comparison.
  s.perform({{chat::Effect::NewThread{""}}, {chat::Effect::NewThread{"Notes"}}});
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    events = until_kind<Event::Opened>(s);
    ASSERT_FALSE(events.empty());
    names.push_back(events.back().get<Event::Opened>()->thread.name);
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Notes", "Terminal"}));

  // No seat is saved for thread 3, so one is requested from threads.seat. Opening it also makes it
  // the remembered thread.
  s.perform({{chat::Effect::OpenThread{3}}});
  events = until_kind<Event::Opened>(s);
  EXPECT_EQ(summaries(events), (std::vector<std::string>{"opened 3 s3"}));
  EXPECT_EQ(Config::load().thread_id, 3);
  // Thread 4 is not in the service's list, so opening it fails before a seat is requested. The
  // single threads.seat call counted at the end is the one for thread 3.
  s.perform({{chat::Effect::OpenThread{4}}});
  events = until_kind<Event::Problem>(s);
  EXPECT_EQ(summaries(events), (std::vector<std::string>{"problem: could not open it: that thread is gone"}));
  // The remembered seat is used as stored, without asking the service.
  EXPECT_EQ(svc_.actions("threads.seat").size(), 1u);
}

TEST_F(SessionTest, AReplyAfterTheLinkStoppedSaysWhyItDidNotArrive) {
  auto s = session::start(config(), 7, false, false);
  s.link->stop();
  // With the link stopped beforehand the reply cannot be posted, and the failure must come back
  // through the event channel, since reply_fn itself hands nothing back here.
  s.app->reply_fn("s1", "r1", Json{{"ok", true}});
  auto events = until_kind<Event::Problem>(s);
  EXPECT_EQ(summaries(events),
            (std::vector<std::string>{"problem: the answer to a desk request did not arrive: this computer has stopped "
                                      "lending itself"}));
}

// An agent that sends thousands of requests at once must not make this computer start a thread per reply.
TEST_F(SessionTest, ABurstOfRepliesWaitsForAFewThreads) {
  std::atomic<int> inside{0}, most{0};
  svc_.route("POST", "/desk/reply", [&](const Seen&) {
    const int now = ++inside;
    int seen = most.load();
    // Raises the recorded maximum to `now` unless another handler has stored a higher one. A
    // failed exchange reloads `seen`, so the loop ends once the stored value is at least `now`.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // Keeps each request open for a moment so that posts overlap; if each ended at once, the
    // maximum would say little about the limit.
    std::this_thread::sleep_for(1ms);
    --inside;
    return Answer::json(Json{{"ok", true}});
  });
  auto link = Link::create(svc_.base(), "acct", 7);
  auto [tx, rx] = event_channel();
  // At most four threads, each leaving after 100 ms without work. The checks below cover both
  // numbers.
  auto posts = std::make_shared<session::Pool>(4, 100ms);
  auto reply = session::replier(link, tx, posts);
  for (int i = 0; i < 300; ++i) reply("s1", "r" + std::to_string(i), Json{{"ok", true}});
  EXPECT_LE(posts->threads(), 4u);
  EXPECT_TRUE(svc_.wait_until([](const std::vector<Seen>& seen) {
    return std::count_if(seen.begin(), seen.end(), [](const Seen& r) { return r.path == "/desk/reply"; }) == 300;
  }));
  EXPECT_LE(most.load(), 4);
  // No event means that none of the 300 replies was reported as failed.
  EXPECT_FALSE(rx.try_recv().has_value());
  EXPECT_TRUE(eventually([&] { return posts->threads() == 0; })) << "the idle threads stayed";
}

// A seat token from the service with a line break would add headers of its own to every room request.
TEST_F(SessionTest, AnAbsurdSeatReachesNoRoomAndSaysSo) {
  auto s = session::start(config(), 7, false, false);
  // The first seat is turned down before a request is made, and being no 401 it leads to no
  // renewal. The second is empty but can be sent; the service has no such route and answers 404.
  // Hence one request is counted for two problems.
  s.perform({{chat::Effect::LoadMessages{5, "seat\r\nX-Evil: 1", plane::Which::Newest, 0}},
             {chat::Effect::LoadMessages{5, "", plane::Which::Newest, 0, false}}});
  std::vector<std::string> problems;
  for (int i = 0; i < 2; ++i) {
    auto events = until_kind<Event::Problem>(s);
    ASSERT_FALSE(events.empty());
    problems.push_back(events.back().get<Event::Problem>()->text);
  }
  std::sort(problems.begin(), problems.end());
  EXPECT_EQ(problems, (std::vector<std::string>{
                          "could not read the thread: 404: ",
                          "could not read the thread: a request header holds a line break or another character "
                          "headers cannot carry"}));
  EXPECT_EQ(svc_.count("/api/rooms/5/messages"), 1u);
}

// A slow service and a stream of changes: reports must neither pile up nor hold back the replies.
TEST_F(SessionTest, AReportNotYetPostedIsReplacedAndRepliesNeverWaitBehindReports) {
  // Shared with the service's handler, which may still be answering a late report after this body ends.
  auto held = std::make_shared<std::atomic<bool>>(true);
  // Only posts with a report are held; a reply is answered at once. A reply that shared a queue
  // with the reports would therefore be stuck behind the first of them.
  svc_.route("POST", "/desk/reply", [held](const Seen& r) {
    if (r.json().contains("report"))
      while (*held) std::this_thread::sleep_for(5ms);
    return Answer::json(Json{{"ok", true}});
  });
  auto link = Link::create(svc_.base(), "acct", 7);
  auto [tx, rx] = event_channel();
  auto report = session::reporter(std::make_shared<session::ReportLane>(link));
  auto reply = session::replier(link, tx, std::make_shared<session::Pool>(8, 100ms));
  // Report number i carries i asks, so the count of asks in a post tells which report it was.
  for (int i = 1; i <= 50; ++i) {
    link::Report r;
    for (int q = 1; q <= i; ++q) r.asks.emplace_back("q" + std::to_string(q), "preview");
    report("s1", std::move(r));
  }
  reply("s1", "r1", Json{{"ok", true}});
  auto replied = [&] {
    for (const Seen& r : svc_.seen("/desk/reply"))
      if (json::text_at(r.json(), "id") == "r1") return true;
    return false;
  };
  // Checked while `held` is still true, so the reply has to get through with a report still
  // unanswered.
  EXPECT_TRUE(eventually(replied));

  *held = false;
  auto reports = [&] {
    std::vector<std::size_t> asks;
    for (const Seen& r : svc_.seen("/desk/reply"))
      if (r.json().contains("report")) asks.push_back(json::at_or_null(r.json(), "asks").size());
    return asks;
  };
  EXPECT_TRUE(eventually([&] { return !reports().empty() && reports().back() == 50; }));
  // One went out at once and was held; every later one but the newest was replaced before its turn.
  const auto posted = reports();
  // Two is the usual count, but one is possible: if the lane first looks after all fifty have
  // come, only the last is left to post.
  EXPECT_LE(posted.size(), 2u);
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.back(), 50u);
}

// An agent that keeps changing what waits for the owner must not make a report per change: the first goes at
// once, every later one waits out the gap after the post before, and whatever changed meanwhile goes as
// the one newest state. The test holds the gap open while the changes come.
TEST_F(SessionTest, AStreamOfChangesWaitsOutTheGapAndThenPostsItsLastState) {
  // Declared before the lane, so they outlive it: the lane's thread uses them through the wait
  // function given to it.
  std::mutex mu;
  std::condition_variable turned;
  int waits = 0;         // posts that waited for their gap
  bool gap_over = false;
  // Stands in for the lane's wait until a point in time. It records that a wait began and then
  // blocks until the test opens the gap, so nothing here depends on real delays.
  session::ReportLane lane(Link::create(svc_.base(), "acct", 7), [&](session::ReportLane::Clock::time_point) {
    std::unique_lock lock(mu);
    ++waits;
    turned.notify_all();
    turned.wait(lock, [&] { return gap_over; });
  });
  // May run twice, once from the test and once from the guard below. The second call sets the same
  // flag again, and since the flag is not reset, later waits return at once.
  const auto close_gap = [&] {
    {
      std::lock_guard lock(mu);
      gap_over = true;
    }
    turned.notify_all();
  };
  // Lets the lane's thread go however the test ends, before the lane and the waits it reads are gone.
  const std::unique_ptr<void, std::function<void(void*)>> lets_go(&lane, [&](void*) { close_gap(); });
  auto reports = [&] {
    std::vector<std::size_t> asks;
    for (const Seen& r : svc_.seen("/desk/reply"))
      if (r.json().contains("report")) asks.push_back(json::at_or_null(r.json(), "asks").size());
    return asks;
  };
  const auto state = [](std::size_t questions) {
    link::Report r;
    for (std::size_t q = 1; q <= questions; ++q) r.asks.emplace_back("q" + std::to_string(q), "preview");
    return r;
  };

  lane.send("s1", state(1));
  // The first post must be seen before the changes are sent. Otherwise a change could replace it
  // while it waits its turn, and the sizes would no longer begin with 1.
  ASSERT_TRUE(eventually([&] { return reports() == std::vector<std::size_t>{1}; })) << "the first went at once";
  constexpr std::size_t kChanges = 60;
  for (std::size_t i = 2; i <= kChanges; ++i) lane.send("s1", state(i));
  {
    std::unique_lock lock(mu);
    // Reached after all the sends, so by the time the gap is opened below the newest state is the
    // one with 60 asks.
    ASSERT_TRUE(turned.wait_for(lock, 30s, [&] { return waits == 1; })) << "the next post never waited for its gap";
  }
  EXPECT_EQ(reports(), std::vector<std::size_t>{1}) << "a post went before its gap was over";
  close_gap();
  EXPECT_TRUE(eventually([&] { return reports().size() == 2; }));
  EXPECT_EQ(reports(), (std::vector<std::size_t>{1, kChanges})) << "the changes went as their one newest state";
  std::lock_guard lock(mu);
  // Still one: the 59 changes left a single state to post, so the lane had no reason to wait for a
  // second gap.
  EXPECT_EQ(waits, 1);
}
