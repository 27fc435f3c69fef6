/*
 * Drives cloud::stream_loop against a fake HTTP service and checks what it leaves in the shared
 * view, which frames it hands over and how long it waits between attempts. A test sets the
 * service's answers, mostly through streams(), then calls run(), which blocks until the loop ends,
 * and reads view, frames and waits afterwards. The stop flag is the loop's way out: the service's
 * handler, the wait callback or the test itself sets it, so it must be cleared before another run.
 */
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>

#include "core/cloud/session.hpp"
#include "core/util/base64.hpp"
#include "tests/support/eventually.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fake_service.hpp"

using namespace parvisel;
using namespace std::chrono_literals;
using parvisel::test::Answer;
using parvisel::test::FakeService;
using parvisel::test::Seen;
using parvisel::test::StreamWriter;
using ms = std::chrono::milliseconds;

namespace {

// Adds one for each matching path, as a bool counts as 0 or 1. It works on the list a
// StreamWriter's wait_until passes in.
std::size_t stream_requests(const std::vector<Seen>& seen) {
  std::size_t n = 0;
  for (const Seen& s : seen) n += s.path == "/browser/stream";
  return n;
}

// Runs the stream loop against the fake service on the test's thread, with a clock that only counts
// the waits: each wait is filed under the number of stream requests made before it.
class CloudStream : public ::testing::Test {
 protected:
  // Members are built from top to bottom, so the order matters: the environment is set first, and
  // svc must exist before link asks for its base().
  test::EnvGuard api{"PARVISEL_API_BASE", std::nullopt};
  test::EnvGuard token{"PARVISEL_TOKEN", std::nullopt};
  FakeService svc;
  std::shared_ptr<Link> link = Link::create(svc.base(), "acct", 3);
  viewer::SharedView view{viewer::View{.driver = "agent"}};
  std::atomic<bool> stop{false};
  std::mutex mu;
  std::vector<viewer::Frame> frames;
  // Total wait by number of stream requests so far. An attempt followed by no wait has no entry
  // here.
  std::map<std::size_t, ms> waits;
  bool steps_ok = true;

  // The n-th stream request (from 1) gets answer(n); request `last` stops the loop and is refused.
  void streams(int last, std::function<Answer(int)> answer) {
    // std::function needs a callable that can be copied and an atomic can't be, so the counter
    // sits behind a shared pointer and copies of the handler count together. A new call to
    // streams() starts again from 1.
    auto n = std::make_shared<std::atomic<int>>(0);
    svc.route("GET", "/browser/stream", [this, n, last, answer = std::move(answer)](const Seen&) {
      const int k = ++*n;
      // With last = 10, requests 1 to 9 get answer(k). Stop is set before the tenth answer goes
      // out, so the loop finds it set once that answer arrives and adds no further wait.
      if (k >= last) {
        stop = true;
        return Answer::json(Json{{"error", "enough"}}, 503);
      }
      return answer(k);
    });
  }

  void run(Link& on, bool stop_at_first_wait = false) {
    cloud::stream_loop(
        stop, on, view,
        [this](viewer::Frame f) {
          std::lock_guard lock(mu);
          frames.push_back(std::move(f));
        },
        [&](ms d) {
          // One wrong step turns this false for good, so a test can check it once at the end.
          steps_ok = steps_ok && d == cloud::kStep;
          // The loop waits in slices, which are summed here: a back-off of 2000 ms after the first
          // request is eight calls of 250 ms under key 1.
          waits[svc.count("/browser/stream")] += d;
          // Ends the loop after one failed attempt, so its problem text can be read before a retry
          // changes anything.
          if (stop_at_first_wait) stop = true;
        });
  }

  // The map is sorted by request number, so the list gives the waits in the order they happened.
  std::vector<long> wait_list() {
    std::vector<long> out;
    for (const auto& [attempt, d] : waits) out.push_back(d.count());
    return out;
  }
};

Answer busy() { return Answer::json(Json{{"error", "busy"}}, 503); }

}  // namespace

TEST_F(CloudStream, FailuresBackOffAndAStreamThatRanStartsTheSeriesAgain) {
  // Request 7 is the one stream that opens: it sends a single event and ends normally. The other
  // requests are refused.
  streams(10, [](int k) {
    if (k == 7) return Answer::events([](StreamWriter& w) { w.event("state", R"({"url":"https://a.test/"})"); });
    return busy();
  });
  run(*link);
  // Six failures double the wait from 2 s, with the fifth held at 30 s instead of 32. The stream
  // that ran costs 1 s, and failures 8 and 9 start again at 2 s and 4 s.
  EXPECT_EQ(wait_list(), (std::vector<long>{2000, 4000, 8000, 16000, 30000, 30000, 1000, 2000, 4000}));
  EXPECT_TRUE(steps_ok) << "every wait is cut into 250 ms steps";
  EXPECT_EQ(view.read().url, "https://a.test/");
  // Request 10 was refused with "enough", yet "busy" still stands: a refusal that comes in after
  // stop isn't shown.
  EXPECT_EQ(view.read().problem, "Can't reach the cloud browser (503: busy). Trying again…");
}

TEST_F(CloudStream, OpenFailuresAreShownAsTheProblem) {
  // Refuses the attach action, so a link to this service fails for lack of access. The busy()
  // stream answer in that case belongs to svc and must not show up in the text.
  FakeService refusing;
  refusing.action("attach", [](const Seen&) { return Answer::json(Json{{"ok", false}, {"error", "40"}}); });
  struct Case {
    const char* what;
    Answer answer;
    std::shared_ptr<Link> on;
    std::string problem;  // a prefix when it ends with "("
  } cases[] = {
      {"409", Answer::json(Json{{"error", "cloud browser off"}}, 409), link, std::string(cloud::kOffText)},
      {"409 without a message", Answer::text("", 409), link, std::string(cloud::kOffText)},
      {"other status", busy(), link, "Can't reach the cloud browser (503: busy). Trying again…"},
      {"another client error", Answer::json(Json{{"error", "x"}}, 404), link,
       "Can't reach the cloud browser (404: x). Trying again…"},
      {"a service's megabyte", Answer::json(Json{{"error", std::string(1 << 20, 'e')}}, 500), link,
       ("Can't reach the cloud browser (500: " + std::string(1 << 20, 'e')).substr(0, viewer::kMaxShown)},
      {"a short access failure", busy(), Link::create(refusing.base(), "acct", 3),
       "Can't reach the cloud browser (40). Trying again…"},
  };
  for (const Case& c : cases) {
    svc.route("GET", "/browser/stream", [a = c.answer](const Seen&) { return a; });
    // The previous case's run left stop set, and with it still set the loop would not try at all.
    stop = false;
    // Cleared so that a text left by the case before can't satisfy this one.
    view.update([](viewer::View& v) { v.problem.clear(); });
    run(*c.on, true);
    // The length limit counts the fixed opening words too, so the megabyte case ends inside the
    // service's message and loses its closing words.
    EXPECT_EQ(view.read().problem, c.problem) << c.what;
  }

  // Nothing listens: the transport's own words.
  auto unreachable = Link::create("http://127.0.0.1:" + std::to_string(test::closed_port()), "acct", 3);
  stop = false;
  run(*unreachable, true);
  // The words in the middle come from the transport and may differ between systems, so just the
  // two ends are compared.
  EXPECT_TRUE(view.read().problem.starts_with("Can't reach the cloud browser (")) << view.read().problem;
  EXPECT_TRUE(view.read().problem.ends_with("). Trying again…")) << view.read().problem;
}

TEST_F(CloudStream, EventsAreGatheredLineByLine) {
  const std::string b64 = base64::encode("picture");
  streams(2, [b64](int) {
    return Answer::events([b64](StreamWriter& w) {
      // Mixes both line endings. The two data lines of the first event form one JSON object
      // between them. In the second notice, a data line without a blank after the colon is
      // skipped; joined with the next one it would not be valid JSON. The event without a name
      // must leave the notice alone.
      w.send(
          ": a comment\nid: 4\r\n"
          "event: state\r\n"
          "data: {\"driver\":\"owner\",\r\n"
          "data: \"url\":\"https://a.test/\",\"title\":\"A\"}\r\n"
          "\r\n"
          "event: notice\ndata: {\"text\":\"hi\"}\n\n"
          "event: notice\ndata:{\"text\":\"no blank, ignored\"}\ndata: {\"text\":\"y\"}\n\n"
          "data: {\"text\":\"no name\"}\n\n"
          "event: frame\ndata: {\"data\":\"" +
          b64 +
          "\",\"w\":640,\"h\":400}\n\n"
             // Still gathered when the stream ends: dropped.
          "event: state\ndata: {\"driver\":\"half\"}\n");
    });
  });
  run(*link);
  const viewer::View v = view.read();
  // Not "half": an event counts once a blank line closes it, and the last one never got its blank
  // line.
  EXPECT_EQ(v.driver, "owner");
  EXPECT_EQ(v.url, "https://a.test/");
  EXPECT_EQ(v.title, "A");
  EXPECT_EQ(v.notice, "y");
  EXPECT_EQ(v.frames, 1u);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].data, "picture");
  EXPECT_EQ(frames[0].width, 640.0);
  EXPECT_EQ(frames[0].seq, 1u);
  // A stream that delivered events and then ended is no failure, so the wait is the short one.
  EXPECT_EQ(wait_list(), std::vector<long>{1000});
}

TEST_F(CloudStream, ABrokenStreamIsReopenedAfterOneSecond) {
  struct Case {
    const char* what;
    std::string tail;
    bool cut;
  } cases[] = {
      {"text that is not UTF-8",
       "event: state\ndata: {\"url\":\"\xff\"}\n\nevent: notice\ndata: {\"text\":\"late\"}\n\n", false},
      {"the connection dropped mid-event", "event: state\ndata: {\"url\":\"https://b.te", true},
  };
  for (const Case& c : cases) {
    // Request numbers go on rising from case to case, so old entries would stay beside the new one
    // and make the list too long.
    waits.clear();
    stop = false;
    // The preset problem shows that neither kind of break writes a text of its own or clears the
    // old one.
    view.update([](viewer::View& v) { v = viewer::View{.problem = "old problem", .driver = "agent"}; });
    streams(2, [&c](int) {
      return Answer::events([&c](StreamWriter& w) {
        w.send("event: notice\ndata: {\"text\":\"kept\"}\n\n");
        w.send(c.tail);
        if (c.cut) w.cut();
      });
    });
    run(*link);
    EXPECT_EQ(wait_list(), std::vector<long>{1000}) << c.what;
    // Comparing the whole view also proves that nothing after the bad bytes was applied: "late"
    // came in the same send but never became the notice.
    EXPECT_EQ(view.read(), (viewer::View{.problem = "old problem", .driver = "agent", .notice = "kept"})) << c.what;
  }
}

// An event, its unfinished last line included, never holds more than 32 MiB: a larger one ends the
// stream with a plain text and the next attempt backs off.
TEST_F(CloudStream, AnOversizedEventEndsTheStream) {
  // Four of these make exactly 32 MiB, so the single "A" added in the second case takes its line
  // over the cap.
  const std::string mib8(8u << 20, 'A');
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"data lines adding up", "event: frame\n" + ("data: " + mib8 + "\n") + ("data: " + mib8 + "\n") +
                                   ("data: " + mib8 + "\n") + ("data: " + mib8 + "\n") + ("data: " + mib8 + "\n")},
      {"one endless line", "event: frame\ndata: " + mib8 + mib8 + mib8 + mib8 + "A"},
      // 20 MiB gathered, 13 MiB of a line still arriving: over the cap before the line ends.
      {"a line still arriving", "event: frame\ndata: " + mib8 + mib8 + std::string(4u << 20, 'A') + "\ndata: " + mib8 +
                                    std::string(5u << 20, 'A')},
  };
  for (const Case& c : cases) {
    waits.clear();
    stop = false;
    view.update([](viewer::View& v) { v.problem.clear(); });
    // The service's count includes earlier cases. This stream is request before + 1, and the retry
    // is before + 2.
    const std::size_t before = svc.count("/browser/stream");
    streams(2, [&c, before](int) {
      return Answer::events([&c, before](StreamWriter& w) {
        w.send(c.body);
        // The line never ends: only the cap ends this stream before the client gives up on silence.
        w.wait_until([before](const std::vector<Seen>& seen) { return stream_requests(seen) >= before + 2; });
      });
    });
    run(*link);
    // 2000 is the wait after a first failure. A stream that merely ended would have given 1000.
    EXPECT_EQ(wait_list(), std::vector<long>{2000}) << c.what;
    EXPECT_EQ(view.read().problem, cloud::kTooLargeText) << c.what;
    EXPECT_EQ(view.read().frames, 0u);
  }
}

TEST_F(CloudStream, StopEndsAStreamThatWentQuiet) {
  streams(99, [](int) {
    return Answer::events([](StreamWriter& w) {
      w.event("state", R"({"url":"https://a.test/"})");
      w.wait_until([](const std::vector<Seen>&) { return false; });
    });
  });
  // The loop needs a thread of its own here, because the test has to set stop while the stream is
  // open. The waits really sleep, and the frame callback is empty as no frame is sent.
  auto loop = std::async(std::launch::async, [this] {
    cloud::stream_loop(stop, *link, view, {}, [](ms d) { std::this_thread::sleep_for(d); });
  });
  // Stop must come after the event has arrived; set earlier, it could end the loop before the
  // stream was open and the quiet phase would go untested.
  ASSERT_TRUE(test::eventually([&] { return view.read().url == "https://a.test/"; }));
  stop = true;
  // Within the hang's limit, which is well under the 45 s of silence after which the stream would give up
  // on its own.
  EXPECT_EQ(loop.wait_for(30s), std::future_status::ready) << "a quiet stream holds the session past its stop";
  EXPECT_EQ(svc.count("/browser/stream"), 1u);

  // A stopped link is not asked again.
  stop = false;
  // The stop flag is false again, so it's the link's own state that must keep the loop from
  // sending a second request.
  link->stop();
  run(*link);
  EXPECT_EQ(svc.count("/browser/stream"), 1u);
}
