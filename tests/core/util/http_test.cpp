/*
 * Exercises the HTTP client against small servers run by the tests themselves, both for whole
 * answers and for streams read line by line. An Agent carries the time limits and keeps its
 * connection for the next call. Failures are returned as values: an error status brings its body
 * along, while a request that got no answer has status 0 and a text in plain words. A stream can
 * also fail after open() has succeeded, and read_line() then reports it.
 */
#include "core/util/http.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "tests/support/fake_service.hpp"
#include "tests/support/hang_up_server.hpp"

using namespace parvisel;
using parvisel::test::Answer;
using parvisel::test::FakeService;
using parvisel::test::StreamWriter;
using std::chrono::milliseconds;

namespace {

// For tests that are not about time: the limits are far longer than a local exchange needs.
http::Agent plain() { return http::Agent({.connect = milliseconds(5000), .overall = milliseconds(10000)}); }

// A body streamed in the given pieces, then ended properly (or cut).
Answer pieces(std::vector<std::string> parts, bool cut = false) {
  // The pieces are moved into the lambda because it runs after this function has returned.
  return Answer::events([parts = std::move(parts), cut](StreamWriter& w) {
    for (const auto& p : parts) w.send(p);
    if (cut) w.cut();
  });
}

// Reads to the end or to the first failure and returns the lines so far. The error string is
// written just on failure, so it stays empty after a proper end.
std::vector<std::string> all_lines(http::Stream& s, std::string* error = nullptr) {
  std::vector<std::string> out;
  for (;;) {
    auto line = s.read_line();
    // Two layers: a missing outer value is a failure, an empty inner one is the proper end of the
    // stream.
    if (!line) {
      if (error) *error = line.error();
      return out;
    }
    if (!*line) return out;
    out.push_back(**line);
  }
}

}  // namespace

TEST(Http, SendsHeadersAndCompactJsonAndReusesTheConnection) {
  FakeService svc;
  // Sends the request body back, so the test sees exactly which bytes went out.
  svc.route("POST", "/echo", [](const test::Seen& s) { return Answer::text(s.body, 200, "text/plain"); });
  http::Agent agent = plain();
  Json body = Json::object();
  // "z" goes in before "a", and the expected text keeps that order, so keys are not sorted. The
  // "ü" is sent as plain UTF-8 and not as an escape.
  body["z"] = 1;
  body["a"] = "ü";
  auto first = agent.post_json(svc.base() + "/echo", {http::bearer("k1"), {"x-extra", "v"}}, body);
  ASSERT_TRUE(first.has_value()) << first.error().text;
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, "{\"z\":1,\"a\":\"ü\"}");
  auto second = agent.post_json(svc.base() + "/echo", {}, Json::object());
  ASSERT_TRUE(second.has_value());

  auto seen = svc.seen("/echo");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("authorization"), "Bearer k1");
  EXPECT_EQ(seen[0].header("x-extra"), "v");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  // The agent was given no name, and none is made up.
  EXPECT_EQ(seen[0].header("user-agent"), "");
  // The same client port on both requests means that they used one connection.
  EXPECT_EQ(seen[0].remote_port, seen[1].remote_port);
}

TEST(Http, ErrorAnswersKeepTheirStatusAndBody) {
  FakeService svc;
  svc.route("GET", "/html", [](const test::Seen&) { return Answer::text("<html>down</html>", 502); });
  svc.route("GET", "/empty", [](const test::Seen&) { return Answer::text("", 401); });
  svc.route("GET", "/ok", [](const test::Seen&) { return Answer::text("{}", 200); });
  http::Agent agent = plain();
  struct Case {
    const char* path;
    long status;
    const char* body;
  } cases[] = {{"/html", 502, "<html>down</html>"}, {"/empty", 401, ""}, {"/nothing-here", 404, ""}};
  for (const Case& c : cases) {
    auto r = agent.get(svc.base() + c.path, {});
    // A status such as 404 or 502 is a failure for the caller, even though the exchange itself
    // worked.
    ASSERT_FALSE(r.has_value()) << c.path;
    EXPECT_EQ(r.error().status, c.status) << c.path;
    EXPECT_EQ(r.error().body, c.body) << c.path;
  }
  EXPECT_TRUE(agent.get(svc.base() + "/ok", {}).has_value());
}

TEST(Http, TransportFailuresInPlainWords) {
  http::Agent agent = plain();
  // Nothing listens on this port, so the system refuses the connection at once.
  auto refused = agent.get("http://127.0.0.1:" + std::to_string(test::closed_port()) + "/x", {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().status, 0);
  EXPECT_EQ(refused.error().text, "could not connect to the server: Connection refused (os error 111)");

  // With this scheme the client would read a local file and contact no server.
  auto scheme = agent.get("file:///etc/passwd", {});
  ASSERT_FALSE(scheme.has_value());
  EXPECT_EQ(scheme.error().text, "the address does not use http or https");

  // The ending .invalid is reserved and is not given to real hosts.
  auto lookup = agent.get("http://no-such-host.invalid/x", {});
  ASSERT_FALSE(lookup.has_value());
  EXPECT_NE(lookup.error().text.find("name lookup"), std::string::npos) << lookup.error().text;

  FakeService svc;
  // TLS is always checked: a plain HTTP server cannot pass for an https one.
  auto tls = agent.get("https://127.0.0.1:" + std::to_string(svc.port()) + "/x", {});
  ASSERT_FALSE(tls.has_value());
  EXPECT_EQ(tls.error().text, "the secure connection could not be set up");

  // Sent as it stands, the line break would end this header and start another one. The request
  // must be refused before it goes out, which the count of 0 below confirms.
  auto injected = agent.get(svc.base() + "/x", {{"x-desk-hello", "a\r\nx-evil: 1"}});
  ASSERT_FALSE(injected.has_value());
  EXPECT_NE(injected.error().text.find("line break"), std::string::npos);
  EXPECT_EQ(svc.count("/x"), 0u);
}

// The kept-alive connection dies after the second request went out whole: the service may have
// acted on it, so a POST must not reach it again, and fails in the words of a fresh connection that
// hangs up. A GET changes nothing and may be sent again.
TEST(Http, APostGoesOutAtMostOnceWhenAReusedConnectionDies) {
  using Call = std::function<http::Outcome<http::Response>(const http::Agent&, const std::string&)>;
  // The three calls are wrapped in one signature so that the table below can run them all in the
  // same way.
  const Call post_json = [](const http::Agent& a, const std::string& url) {
    return a.post_json(url, {}, Json{{"action", "threads.create"}});
  };
  const Call post_empty = [](const http::Agent& a, const std::string& url) { return a.post_empty(url, {}); };
  const Call get = [](const http::Agent& a, const std::string& url) { return a.get(url, {}); };

  std::string fresh_drop;
  {
    // With 1 the very first request is dropped, which gives the wording for a new connection.
    test::HangUpServer server(1);
    auto r = plain().post_empty(server.base() + "/x", {});
    ASSERT_FALSE(r.has_value());
    fresh_drop = r.error().text;
  }
  EXPECT_EQ(fresh_drop, "the server closed the connection without answering");

  struct Case {
    const char* what;
    Call call;
    std::vector<std::string> seen;  // by the server, after the second call
  };
  // With a server that drops the second request, a POST is seen twice in all, once for each call.
  // A GET is seen three times, because the dropped one is sent again on a new connection.
  for (const Case& c : {
           Case{"json post", post_json, {"POST /x HTTP/1.1", "POST /x HTTP/1.1"}},
           Case{"empty post", post_empty, {"POST /x HTTP/1.1", "POST /x HTTP/1.1"}},
           Case{"get", get, {"GET /x HTTP/1.1", "GET /x HTTP/1.1", "GET /x HTTP/1.1"}},
       }) {
    test::HangUpServer server(2);
    http::Agent agent = plain();
    const std::string url = server.base() + "/x";
    ASSERT_TRUE(c.call(agent, url).has_value()) << c.what;
    auto second = c.call(agent, url);
    // Has to be read before the last call of the loop, which adds one more request.
    EXPECT_EQ(server.requests(), c.seen) << c.what;
    // Two requests mean that nothing was sent again, so the second call has to fail. With three,
    // the repeated GET got its answer.
    if (c.seen.size() == 2) {
      ASSERT_FALSE(second.has_value()) << c.what;
      EXPECT_EQ(second.error().status, 0) << c.what;
      EXPECT_EQ(second.error().text, fresh_drop) << c.what;
    } else {
      EXPECT_TRUE(second.has_value()) << c.what;
    }
    // The agent goes on working on a new connection.
    EXPECT_TRUE(c.call(agent, url).has_value()) << c.what;
  }
}

TEST(Http, AServerThatNeverAnswersEndsInTheTimeOut) {
  test::SilentPort port;
  // Limits the request as a whole. The next agent limits just the time without data, and the
  // message tells the two apart.
  http::Agent overall({.connect = milliseconds(5000), .overall = milliseconds(300)});
  auto r = overall.get(port.base() + "/x", {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text, "the request timed out after 300 ms");

  http::Agent silence({.connect = milliseconds(5000), .silence = milliseconds(300)});
  auto s = silence.get(port.base() + "/x", {});
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().text, "the read timed out: nothing arrived for 300 ms");
}

// The service sends each line only once the reader has the one before, so no pause between bytes is longer
// than a hand-over between two threads, and the reading goes on for twice the silence limit: a silence
// limit counted from the start would end it. An overall limit ends a trickle that lasts longer than it.
TEST(Http, SilenceIsNotTheOverallTimeOut) {
  // Guards wanted and done, which the test and the service's answer both use.
  std::mutex mu;
  std::condition_variable asked;
  int wanted = 1;  // lines the reader asked for
  bool done = false;
  // Declared after the variables that its route uses, so it is destroyed before them.
  FakeService svc;
  const auto finish = [&] {
    {
      std::lock_guard lock(mu);
      // Set under the lock, so the service cannot check the condition and then miss the wake-up.
      // Calling finish() twice does no harm, and that happens when the test runs to its end.
      done = true;
    }
    asked.notify_all();
  };
  // Ends the service's answer before the service goes, however the test ends.
  const std::unique_ptr<void, std::function<void(void*)>> ends(&svc, [&](void*) { finish(); });
  svc.route("GET", "/lockstep", [&](const test::Seen&) {
    return Answer::events([&](StreamWriter& w) {
      for (int sent = 0;; ++sent) {
        {
          std::unique_lock lock(mu);
          // With wanted at 1 the first line goes out at once. After that sent is 1, and the next
          // line waits until the reader raises wanted to 2.
          asked.wait(lock, [&] { return done || wanted > sent; });
          if (done) return;
        }
        if (!w.send("x\n")) return;
      }
    });
  });
  svc.route("GET", "/trickle", [](const test::Seen&) {
    return Answer::events([](StreamWriter& w) {
      // 30 pauses of 50 ms last 1.5 seconds, three times the overall limit used below, though data
      // keeps coming.
      for (int i = 0; i < 30; ++i) {
        if (!w.send("x")) return;
        std::this_thread::sleep_for(milliseconds(50));
      }
    });
  });

  const milliseconds silence(1000);
  http::Agent quiet({.connect = milliseconds(5000), .silence = silence});
  auto stream = quiet.open(svc.base() + "/lockstep", {});
  ASSERT_TRUE(stream.has_value()) << stream.error().text;
  const auto start = std::chrono::steady_clock::now();
  // Runs for 2 seconds against a silence limit of 1 second, so the limit must start again whenever
  // data arrives.
  while (std::chrono::steady_clock::now() - start < 2 * silence) {
    auto line = (*stream)->read_line();
    ASSERT_TRUE(line.has_value()) << line.error();
    ASSERT_EQ(*line, "x");
    {
      // Raised just after a line was read, so the service stays in step with the reader.
      std::lock_guard lock(mu);
      ++wanted;
    }
    asked.notify_all();
  }
  finish();
  std::string error;
  // The loop's last round may have asked for one more line. Whether it is sent depends on which
  // the service notices first, the request or the end.
  EXPECT_LE(all_lines(**stream, &error).size(), 1u) << "at most the line asked for last is still to come";
  EXPECT_EQ(error, "");

  http::Agent bounded({.connect = milliseconds(5000), .overall = milliseconds(500)});
  auto cut = bounded.get(svc.base() + "/trickle", {});
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(cut.error().text, "the request timed out after 500 ms");
}

TEST(HttpStream, HandsOutLinesAsTheyArrive) {
  FakeService svc;
  // The pieces do not match the lines: "b" and "c" arrive apart and make one line. One "\r" before
  // the line break is dropped, so "\r\n" gives an empty line and "\r\r\n" leaves a single "\r".
  // The text after the last break still counts as a line.
  svc.route("GET", "/s", [](const test::Seen&) { return pieces({"a\r\nb", "c\n\r\n", "\r\r\nlast"}); });
  http::Agent agent({.connect = milliseconds(5000), .silence = milliseconds(5000)});
  auto s = agent.open(svc.base() + "/s", {{"accept", "text/event-stream"}});
  ASSERT_TRUE(s.has_value()) << s.error().text;
  EXPECT_EQ((*s)->status(), 200);
  std::string error;
  EXPECT_EQ(all_lines(**s, &error), (std::vector<std::string>{"a", "bc", "", "\r", "last"}));
  EXPECT_EQ(error, "");
  EXPECT_EQ(svc.seen("/s")[0].header("accept"), "text/event-stream");
}

TEST(HttpStream, BrokenStreamsFailTheRead) {
  FakeService svc;
  // The cut comes in the middle of a line. The whole line before it is handed out, the unfinished
  // one is not.
  svc.route("GET", "/cut", [](const test::Seen&) { return pieces({"event: call\n", "data: {\"id\""}, true); });
  // 0xE9 followed by a line break is not valid UTF-8. The good line before it still gets through.
  svc.route("GET", "/latin1", [](const test::Seen&) { return pieces({"ok\n", "caf\xE9\n"}); });
  svc.route("GET", "/endless", [](const test::Seen&) {
    return Answer::events([](StreamWriter& w) {
      // Up to 40 blocks of 1 MiB without a line break, enough to pass the limit of 32 MiB. The
      // loop ends early once a send fails.
      const std::string block(1 << 20, 'x');
      for (int i = 0; i < 40 && w.send(block); ++i) {
      }
    });
  });
  http::Agent agent({.connect = milliseconds(5000), .silence = milliseconds(10000)});
  struct Case {
    const char* path;
    std::vector<std::string> lines;
    const char* error;
  } cases[] = {
      {"/cut", {"event: call"}, "the connection closed before the answer was complete"},
      {"/latin1", {"ok"}, "the stream sent text that is not valid UTF-8"},
      {"/endless", {}, "a line of the stream was longer than 32 MiB"},
  };
  for (const Case& c : cases) {
    auto s = agent.open(svc.base() + c.path, {});
    ASSERT_TRUE(s.has_value()) << c.path;
    std::string error;
    EXPECT_EQ(all_lines(**s, &error), c.lines) << c.path;
    EXPECT_EQ(error, c.error) << c.path;
    // A failure is final: the stream does not pick up again behind the broken place.
    EXPECT_FALSE((*s)->read_line().has_value()) << "reads after a failure fail too: " << c.path;
  }
}

TEST(HttpStream, ACallersLineCapFailsTheReadBeforeTheLineEnds) {
  FakeService svc;
  svc.route("GET", "/s", [](const test::Seen&) {
    return Answer::events([](StreamWriter& w) {
      // The first line has exactly 3 bytes and passes a cap of 3. The second goes over it before
      // any line break arrives.
      w.send("abc\nabcdef");
      // The rest of the line never comes: only the cap can end the read.
      w.wait_until([](const auto&) { return false; });
    });
  });
  http::Agent agent({.connect = milliseconds(5000), .silence = milliseconds(10000)});
  auto s = agent.open(svc.base() + "/s", {});
  ASSERT_TRUE(s.has_value()) << s.error().text;
  auto first = (*s)->read_line(3);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_EQ(*first, std::optional<std::string>("abc"));
  auto over = (*s)->read_line(3);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error(), "a line of the stream was longer than 3 bytes");
  // The failure is recognised by its wording whatever the limit was, so that text and this
  // function have to change together.
  EXPECT_TRUE(http::line_too_long(over.error()));
  EXPECT_TRUE(http::line_too_long("a line of the stream was longer than 32 MiB"));
  EXPECT_FALSE(http::line_too_long("the connection closed before the answer was complete"));
}

TEST(HttpStream, AnErrorStatusComesBackWithItsBody) {
  FakeService svc;
  svc.route("GET", "/s", [](const test::Seen&) { return Answer::json(Json{{"error", "bad token"}}, 401); });
  http::Agent agent({.connect = milliseconds(5000), .silence = milliseconds(5000)});
  auto s = agent.open(svc.base() + "/s", {});
  // An error status fails open() itself, so the caller gets the body in the error and no stream to
  // read from.
  ASSERT_FALSE(s.has_value());
  EXPECT_EQ(s.error().status, 401);
  EXPECT_EQ(s.error().body, "{\"error\":\"bad token\"}");
}

TEST(HttpStream, SilenceAndTheStopFlagEndAQuietStream) {
  FakeService svc;
  svc.route("GET", "/quiet", [](const test::Seen&) {
    return Answer::events([](StreamWriter& w) {
      w.send("hello\n");
      // The condition is never true, so the answer stays open and nothing follows the first line.
      w.wait_until([](const auto&) { return false; });
    });
  });
  http::Agent short_silence({.connect = milliseconds(5000), .silence = milliseconds(300)});
  auto s = short_silence.open(svc.base() + "/quiet", {});
  ASSERT_TRUE(s.has_value());
  std::string error;
  EXPECT_EQ(all_lines(**s, &error), std::vector<std::string>{"hello"});
  EXPECT_EQ(error, "the read timed out: nothing arrived for 300 ms");

  // A long silence limit, so only the stop flag can end the read early.
  http::Agent long_silence({.connect = milliseconds(5000), .silence = milliseconds(60000)});
  // The stream gets a pointer to this flag. It is declared before the stream and so outlives it.
  std::atomic<bool> stop{false};
  auto t = long_silence.open(svc.base() + "/quiet", {}, &stop);
  ASSERT_TRUE(t.has_value());
  ASSERT_EQ(*(*t)->read_line(), std::optional<std::string>("hello"));
  // Sets the flag from another thread while read_line() below is waiting. The silence limit is 60
  // seconds, so an early end can come from the flag alone.
  std::thread stopper([&] {
    std::this_thread::sleep_for(milliseconds(100));
    stop = true;
  });
  auto line = (*t)->read_line();
  // Joined before the checks, because a failed ASSERT returns at once, and destroying a thread
  // that was not joined ends the program.
  stopper.join();
  ASSERT_FALSE(line.has_value());
  EXPECT_EQ(line.error(), "the request was stopped");
}

TEST(Http, Encoding) {
  EXPECT_EQ(http::percent_encode("run-1._~AZaz09"), "run-1._~AZaz09");
  // Dots stay, but the slash is encoded, so the text remains one step of a path and "../" cannot
  // climb out of it. "ü" is two bytes in UTF-8 and becomes two escapes.
  EXPECT_EQ(http::percent_encode("../a b/?#%ü"), "..%2Fa%20b%2F%3F%23%25%C3%BC");
  EXPECT_EQ(http::without_trailing_slashes("https://x.test///"), "https://x.test");
  // An address without a trailing slash comes back unchanged.
  EXPECT_EQ(http::without_trailing_slashes("https://x.test"), "https://x.test");
}
