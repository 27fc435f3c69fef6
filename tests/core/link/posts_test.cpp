/*
 * Drives a Link against a fake HTTP service and compares the exact text it posts for replies,
 * reports, goodbyes, approvals and the browser calls. Each fixture test gets a fresh service and
 * link, so request counts start from zero. The number of "attach" actions shows whether the link
 * reused its access or fetched it again. The last test needs no service: it holds the
 * prefix-fitting function against the JSON writer, for a table of texts and a range of rooms.
 */
#include <gtest/gtest.h>

#include "core/link/link.hpp"
#include "core/util/text.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/fake_service.hpp"

using namespace parvisel;
using parvisel::test::Answer;
using parvisel::test::FakeService;
using parvisel::test::StreamWriter;

namespace {

// The parse result is dereferenced unchecked, so the text passed in must be valid JSON.
Json parse(const char* text) { return *json::parse_strict(text); }

// Members are built in declaration order: the environment guards come first, then the service,
// then the link, whose creation needs svc.base(). Destruction runs backwards, so the guards
// outlive both.
class PostsTest : public ::testing::Test {
 protected:
  test::EnvGuard api{"PARVISEL_API_BASE", std::nullopt};
  test::EnvGuard token{"PARVISEL_TOKEN", std::nullopt};
  FakeService svc;
  std::shared_ptr<Link> link = Link::create(svc.base(), "acct", 3);

  // back() needs at least one request, so call this only after a post to that path has arrived.
  std::string last_reply() { return svc.seen("/desk/reply").back().body; }
};

}  // namespace

// Bodies are compared as text, so the order of keys counts. Keys of the result keep their places,
// and "session" and "id" are appended when absent. An "id" already there is overwritten in place:
// {"id":"old","ok":true} becomes {"id":"R","ok":true,"session":"S"}. A null result is treated like
// an empty object.
TEST_F(PostsTest, ReplyBodiesKeepTheResultsKeysFirst) {
  struct Case {
    const char* result;
    const char* body;
  } cases[] = {
      {R"({"ok":true,"output":"x"})", R"({"ok":true,"output":"x","session":"S","id":"R"})"},
      {R"({"id":"old","ok":true})", R"({"id":"R","ok":true,"session":"S"})"},
      {R"({"ok":false,"denied":true,"error":"private"})",
       R"({"ok":false,"denied":true,"error":"private","session":"S","id":"R"})"},
      {"null", R"({"session":"S","id":"R"})"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(link->reply("S", "R", parse(c.result)).has_value()) << c.result;
    EXPECT_EQ(last_reply(), c.body);
  }
  // An array has no place for "session" and "id", so it fails without being posted; the count
  // below stays at the four table cases.
  EXPECT_FALSE(link->reply("S", "R", Json::array()).has_value());
  const auto seen = svc.seen("/desk/reply");
  EXPECT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].header("authorization"), std::string("Bearer ") + FakeService::kLinkToken);
  // Four replies needed one attach, because the access is cached after the first.
  EXPECT_EQ(svc.actions("attach").size(), 1u);
}

TEST_F(PostsTest, ReportAndGoodbye) {
  link::Report report;
  report.asks = {{"r1", "write notes/a.txt"}, {"r2", "run make"}};
  report.roots = {{"docs", "ask"}, {"code", "all"}};
  report.page = {{"https://example.test/", "Example"}};
  report.paused = true;
  report.browser = true;
  // The service's record is read right after the call, so report() must have finished posting when
  // it returns.
  link->report("S", report);
  EXPECT_EQ(
      last_reply(),
      R"({"session":"S","report":true,"asks":[{"id":"r1","detail":"write notes/a.txt"},)"
      R"({"id":"r2","detail":"run make"}],"paused":true,"roots":[{"name":"docs","mode":"ask"},)"
      R"({"name":"code","mode":"all"}],"browser":true,"page":{"url":"https://example.test/","title":"Example"}})");
  // A default report still writes its keys, as empty lists, false flags and a null page, instead
  // of leaving them out.
  link->report("S", link::Report{});
  EXPECT_EQ(last_reply(),
            R"({"session":"S","report":true,"asks":[],"paused":false,"roots":[],"browser":false,"page":null})");

  // The goodbye goes out even while the link stops; replies no longer do.
  link->stop();
  link->bye("S");
  EXPECT_EQ(last_reply(), R"({"session":"S","bye":true})");
  // Counted after the goodbye, so that an unchanged number proves the refused reply was not sent.
  const std::size_t before = svc.count("/desk/reply");
  EXPECT_EQ(link->reply("S", "R", Json::object()).error(), "this computer has stopped lending itself");
  EXPECT_EQ(svc.count("/desk/reply"), before);
}

TEST_F(PostsTest, Approvals) {
  // An empty 204 answer counts as success; approve() does not need a JSON body.
  svc.route("POST", "/v1/runs/run-7/approval", [](const test::Seen&) { return Answer::text("", 204); });
  ASSERT_TRUE(link->approve("run-7", "", "allow").has_value());
  // An empty request id leaves "request_id" out of the body, while "q1" below is written after the
  // choice.
  EXPECT_EQ(svc.seen("/v1/runs/run-7/approval").back().body, R"({"choice":"allow"})");
  ASSERT_TRUE(link->approve("run-7", "q1", "deny").has_value());
  EXPECT_EQ(svc.seen("/v1/runs/run-7/approval").back().body, R"({"choice":"deny","request_id":"q1"})");
  EXPECT_EQ(svc.seen("/v1/runs/run-7/approval").back().header("authorization"),
            std::string("Bearer ") + FakeService::kLinkToken);

  // A run id from outside stays one path segment.
  EXPECT_EQ(link->approve("../../desk/reply?x=1#", "", "allow").error(), "404: ");
  // Slashes, "?", "=" and "#" are percent-encoded but dots are not. The request therefore stays
  // under /v1/runs/ and meets a 404 instead of reaching /desk/reply.
  EXPECT_EQ(svc.seen().back().target, "/v1/runs/..%2F..%2Fdesk%2Freply%3Fx%3D1%23/approval");
  const std::size_t before = svc.seen().size();
  // Encoding would leave ".." as it is, and the path /v1/runs/../approval would climb one level.
  // It is rejected before sending, as is the empty id; the unchanged request count checks both.
  EXPECT_EQ(link->approve("..", "", "allow").error(), "the agent's run id is not usable");
  EXPECT_EQ(link->approve("", "", "allow").error(), "the agent's run id is not usable");
  EXPECT_EQ(svc.seen().size(), before);

  svc.route("POST", "/v1/runs/run-8/approval",
            [](const test::Seen&) { return Answer::json(Json{{"error", "run is over"}}, 409); });
  // The error joins the status and the "error" text of the JSON answer.
  EXPECT_EQ(link->approve("run-8", "", "allow").error(), "409: run is over");
}

TEST_F(PostsTest, CloudCallsReadAnyJsonAnswer) {
  // Unlike reply() and approve(), agent_post() hands back a JSON body whatever the error status:
  // this 403 is a success holding ok:false. The 502 below fails only because its body is not JSON,
  // and its status does not appear in the error.
  svc.route("POST", "/browser/control",
            [](const test::Seen&) { return Answer::json(Json{{"ok", false}, {"error", "not the driver"}}, 403); });
  svc.route("POST", "/browser/input", [](const test::Seen&) { return Answer::text("<html>bad gateway</html>", 502); });
  auto refused = link->agent_post("/browser/control", Json{{"take", true}});
  ASSERT_TRUE(refused.has_value()) << refused.error();
  EXPECT_EQ(*refused, parse(R"({"ok":false,"error":"not the driver"})"));
  EXPECT_EQ(svc.seen("/browser/control")[0].body, R"({"take":true})");
  EXPECT_EQ(link->agent_post("/browser/input", Json::object()).error(),
            "Failed to read JSON: not valid JSON at byte 1");

  // An atomic cannot be copied, so the handler captures a shared pointer to it and copies of the
  // handler share one count. The first request gets the 401, later ones the stream.
  auto n = std::make_shared<std::atomic<int>>(0);
  svc.route("GET", "/browser/stream", [n](const test::Seen&) {
    if ((*n)++ == 0) return Answer::json(Json{{"error", "expired"}}, 401);
    return Answer::events([](StreamWriter& w) { w.event("frame", R"({"n":1})"); });
  });
  // The 401 is returned to the caller, not retried inside the call; the next call attaches again
  // and succeeds.
  auto expired = link->agent_stream("/browser/stream");
  ASSERT_FALSE(expired.has_value());
  EXPECT_EQ(expired.error(), "401: expired");
  auto stream = link->agent_stream("/browser/stream");
  ASSERT_TRUE(stream.has_value()) << stream.error();
  // The outer dereference takes the result of the read, and the optional inside holds the line,
  // without its line ending.
  EXPECT_EQ(*(*stream)->read_line(), std::optional<std::string>("event: frame"));
  EXPECT_EQ(svc.actions("attach").size(), 2u) << "the 401 dropped the cached access";
  EXPECT_EQ(svc.seen("/browser/stream")[1].header("accept"), "text/event-stream");
}

TEST_F(PostsTest, FailuresOfAccessAndPosts) {
  // A refused reply does not drop the access.
  svc.route("POST", "/desk/reply", [](const test::Seen&) { return Answer::json(Json{{"error", "who are you"}}, 401); });
  EXPECT_EQ(link->reply("S", "R", Json::object()).error(), "401: who are you");
  EXPECT_EQ(link->reply("S", "R", Json::object()).error(), "401: who are you");
  // Contrast with the 401 on agent_stream(), which leads to a second attach.
  EXPECT_EQ(svc.actions("attach").size(), 1u);

  // Here attach itself answers ok:false, so the calls fail before their own request, and the error
  // is the bare text without a status in front.
  FakeService refusing;
  refusing.action("attach",
                  [](const test::Seen&) { return Answer::json(Json{{"ok", false}, {"error", "no such agent"}}); });
  auto other = Link::create(refusing.base(), "acct", 3);
  EXPECT_EQ(other->reply("S", "R", Json::object()).error(), "no such agent");
  EXPECT_EQ(other->approve("run", "", "allow").error(), "no such agent");
  EXPECT_EQ(other->agent_post("/browser/control", Json::object()).error(), "no such agent");
  EXPECT_EQ(other->agent_stream("/browser/stream").error(), "no such agent");
  // Nothing is returned to check here, so the zero count below shows that neither call posted
  // without access.
  other->report("S", link::Report{});
  other->bye("S");
  EXPECT_EQ(refusing.count("/desk/reply"), 0u);
}

// What a text takes written in a post is what the JSON writer makes of it, for every prefix a room allows;
// a byte that is not UTF-8 is never counted short.
TEST(FittingPrefix, CountsTheTextAsThePostWritesIt) {
  // The text is a std::string because one row holds a NUL byte, which would end a C string early.
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"plain", "abc def"},
      {"quotes and backslashes", R"(say "a\b")"},
      {"short escapes", "a\nb\tc\rd\be\ff"},
      {"controls", std::string("a\x01\x1f\x7f", 4) + std::string(1, '\0') + "z"},
      {"characters of 2 to 4 bytes", "é€😀x"},
      {"bytes that are not UTF-8", "a\xff\xe2(b\xc3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The 2 taken off are the quotes around the text: "abc def" is dumped as 9 characters, so
    // whole is 7.
    const std::size_t whole = json::dump(Json(c.text)).size() - 2;
    // The range runs past the full text, since bytes that are not UTF-8 may be counted higher than
    // the writer's output. For "abc def" room goes from 0 to 22, and from 21 on the whole text
    // must fit.
    for (std::size_t room = 0; room <= whole * 3 + 1; ++room) {
      const link::Fit fit = link::fitting_prefix(c.text, room);
      const std::string prefix = c.text.substr(0, fit.bytes);
      EXPECT_LE(fit.written, room);
      // Valid text is never cut inside a character, and its count is exact. With room 2, "a\nb"
      // yields only "a": the line feed is written as two characters, which would make 3.
      if (text::valid_utf8(c.text)) {
        EXPECT_TRUE(text::valid_utf8(prefix)) << room;
        EXPECT_EQ(fit.written, json::dump(Json(prefix)).size() - 2) << room;
      } else {
        // Counting too much only wastes room; counting too little would let a post outgrow its
        // limit.
        EXPECT_GE(fit.written, json::dump(Json(prefix)).size() - 2) << room;
      }
      if (fit.bytes < c.text.size()) {
        // The longest: one more character would not fit.
        std::size_t next = fit.bytes;
        // Where no valid character starts, the step to the next candidate is a single byte.
        if (!text::next_code_point(c.text, next)) ++next;
        // SIZE_MAX lifts the limit, so this is the full cost of the longer prefix. If it were
        // within room, the function would have stopped too early.
        EXPECT_GT(link::fitting_prefix(c.text.substr(0, next), SIZE_MAX).written, room) << room;
      }
      if (room >= whole * 3) EXPECT_EQ(fit.bytes, c.text.size()) << room;
    }
    EXPECT_EQ(link::fitting_prefix(c.text, 0).bytes, 0u);
  }
}
