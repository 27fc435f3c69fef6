/*
 * Checks the account side of the plane client at two levels. The free functions get literal JSON,
 * errors or times and are compared with exact results. The PlaneTest cases send calls through a
 * Plane to a FakeService, which answers by action name and records each request, so both the body
 * sent and the parsed result can be compared. The unlock token ties those calls together: it is
 * kept outside the client, joins action bodies while valid, and is changed by unlock, lock and the
 * instance listing.
 */
#include "core/plane/plane.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/util/text.hpp"
#include "tests/support/fake_service.hpp"

using namespace parvisel;
using parvisel::test::Answer;
using parvisel::test::FakeService;

namespace {

// The result is dereferenced without a check, so the text must be valid strict JSON. Use it for
// literals, not for input that is meant to fail.
Json parse(const char* text) { return *json::parse_strict(text); }

// The error text of a result, or "ok".
template <class T>
std::string outcome(const Result<T>& r) {
  // The value of a success is dropped, so calls with different result types can share one string
  // column in a case table.
  return r ? "ok" : r.error();
}

// The route ignores the request and gives the same answer each time. The body is copied into the
// closure, so the route does not depend on the pointer staying valid.
test::Route gives(const char* json_text, int status = 200) {
  return [body = std::string(json_text), status](const test::Seen&) {
    return Answer::text(body, status, "application/json");
  };
}

// The unlock token is process-wide: every test starts and ends without one.
class PlaneTest : public ::testing::Test {
 protected:
  void SetUp() override { plane::forget_unlock(); }
  void TearDown() override { plane::forget_unlock(); }
  FakeService svc;
  // Must stay below svc: members are built in order of declaration, and this initializer reads the
  // service's address. The two extra slashes have to be dropped by the client, since
  // ActionWireForm expects the target to be exactly /api/parvisel.
  std::shared_ptr<Plane> client = Plane::create(svc.base() + "//", "acct-key");
};

}  // namespace

// Success needs ok to be the boolean true; 1 does not count. A data key takes over whatever it
// holds, so {"data":null,"ok":true} is refused in spite of the outer ok. A message that is present
// but not text gives the plain "refused" and does not fall through to error.
TEST(PlaneEnvelope, PayloadOrRefusal) {
  struct Case {
    const char* answer;
    const char* error;  // nullptr: success
  } cases[] = {
      {R"({"ok":true,"threads":[]})", nullptr},
      {R"({"data":{"ok":true}})", nullptr},
      {R"({"ok":false})", "refused"},
      {R"({"ok":1})", "refused"},
      {R"({"ok":false,"message":"pin wrong"})", "pin wrong"},
      {R"({"ok":false,"message":5,"error":"x"})", "refused"},
      {R"({"ok":false,"error":"no such agent"})", "no such agent"},
      {R"({"data":"text"})", "refused"},
      {R"({"data":{"ok":false,"error":"inner"},"error":"outer"})", "inner"},
      {R"([1,2])", "refused"},
      {R"({"data":null,"ok":true})", "refused"},
  };
  for (const Case& c : cases) {
    auto r = plane::envelope(parse(c.answer));
    if (c.error == nullptr) {
      EXPECT_TRUE(r.has_value()) << c.answer;
    } else {
      ASSERT_FALSE(r.has_value()) << c.answer;
      EXPECT_EQ(r.error(), c.error) << c.answer;
    }
  }
  // The payload comes back without its data wrapper, so a caller reads the same fields in either
  // form.
  EXPECT_EQ(*plane::envelope(parse(R"({"data":{"ok":true,"v":1}})")), parse(R"({"ok":true,"v":1})"));
}

TEST(PlaneHttpError, OneTextPerFailure) {
  // Without the two leading spaces and the final newline this body has 305 characters, more than
  // the 200 that are shown. The expected substr(2, 200) fixes the order, trim and then cut:
  // cutting first would leave only 198.
  const std::string html = "  <html>" + std::string(292, 'h') + "</html>\n";
  // Status 0 passes the connection text on without a number; other statuses go in front. A JSON
  // message or error replaces the body, but a message of the wrong type shows the raw body
  // instead. The cut counts characters, not bytes: 199 letters and the two-byte é make 200, so é
  // stays whole in 201 bytes.
  struct Case {
    http::Error error;
    std::string text;
  } cases[] = {
      {{0, "could not connect to the server: Connection refused (os error 111)", ""},
       "could not connect to the server: Connection refused (os error 111)"},
      {{401, "", R"({"error":"bad key"})"}, "401: bad key"},
      {{401, "", R"({"data":{"message":"bad key"}})"}, "401: bad key"},
      {{403, "", R"({"message":7,"error":"x"})"}, R"(403: {"message":7,"error":"x"})"},
      {{500, "", html}, "500: " + html.substr(2, 200)},
      {{404, "", ""}, "404: "},
      {{502, "", "\n  \t"}, "502: "},
      {{500, "", std::string(250, 'e') + "\xC3\xA9"}, "500: " + std::string(200, 'e')},
      {{503, "", std::string(199, 'e') + "\xC3\xA9xyz"}, "503: " + std::string(199, 'e') + "\xC3\xA9"},
  };
  for (const Case& c : cases) EXPECT_EQ(plane::http_error(c.error), c.text) << c.error.body;
}

// Reading a thread cannot fail: a missing field, one of the wrong type, or a record that is no
// object leaves the default value.
TEST(PlaneRecords, ThreadOf) {
  auto t = plane::thread_of(parse(R"({"id":7,"last_message":{"body":"first\r\nsecond"}})"));
  EXPECT_EQ(t, (plane::Thread{7, "", "", 0, "", "first"}));
  // A text id and a fractional last_seq are not converted or rounded; both stay 0, so the whole
  // record equals an empty one.
  EXPECT_EQ(plane::thread_of(parse(R"({"id":"7","last_seq":2.5})")), plane::Thread{});
  EXPECT_EQ(plane::thread_of(parse(R"("x")")), plane::Thread{});
  // The preview holds 60 characters: 59 letters and the first é. The second é and the 40 letters
  // after it are cut, and no character is split.
  const std::string long_line = std::string(59, 'a') + "éé" + std::string(40, 'b');
  EXPECT_EQ(plane::thread_of(Json{{"last_message", {{"body", long_line}}}}).last, std::string(59, 'a') + "é");
  // The preview is the first line even when that line is empty; it does not move on to "rest".
  EXPECT_EQ(plane::thread_of(parse(R"({"last_message":{"body":"\nrest"}})")).last, "");
  // This id is the largest unsigned 64-bit number and does not fit the signed field. It has to
  // read as 0, not wrap to -1, while the negative last_seq is kept as it is.
  EXPECT_EQ(plane::thread_of(parse(R"({"id":18446744073709551615,"name":"n","kind":"k","updated_at":"u",)"
                                   R"("last_seq":-4})")),
            (plane::Thread{0, "n", "k", -4, "u", ""}));
  // A name of any length is kept as a name from outside goes into a line: the window copies it, folds it
  // for the switcher and lays it out.
  const std::string name(std::size_t{1} << 20, 'n');
  const std::string kept = plane::thread_of(Json{{"name", name}}).name;
  // An ASSERT, so that a name kept whole ends the test here, before the comparison below would
  // print a megabyte of text.
  ASSERT_LE(kept.size(), text::kNameShownMax + 64);
  EXPECT_EQ(kept, text::shown_name(name));
}

// The time left, until minus now, is held between 60 and 1800 seconds: 10 becomes 60, 5000 becomes
// 1800 and 600 stays. An end that has already passed also gives 60, not zero or a negative time.
TEST(PlaneUnlock, KeptBetweenOneMinuteAndHalfAnHour) {
  // The distance between these two does not fit in 64 bits, and signed overflow is undefined, so a
  // plain subtraction will not do. The result must still land on the right side: hi seen from lo
  // gives 1800, lo seen from hi gives 60.
  constexpr auto lo = std::numeric_limits<std::int64_t>::min();
  constexpr auto hi = std::numeric_limits<std::int64_t>::max();
  const std::int64_t now = 1'700'000'000;
  struct Case {
    std::int64_t until, now, secs;
  } cases[] = {{now + 10, now, 60}, {now + 5000, now, 1800}, {now + 600, now, 600},
               {0, now, 60},        {hi, lo, 1800},          {lo, hi, 60},
               {hi, 0, 1800}};
  for (const Case& c : cases) EXPECT_EQ(plane::unlock_seconds(c.until, c.now), c.secs) << c.until;
}

TEST_F(PlaneTest, ActionWireForm) {
  svc.action("threads.list", gives(R"({"ok":true,"threads":[{"id":1,"name":"a"},{"id":2}]})"));
  auto threads = client->threads(42);
  ASSERT_TRUE(threads.has_value()) << threads.error();
  ASSERT_EQ(threads->size(), 2u);
  EXPECT_EQ((*threads)[0].name, "a");
  EXPECT_EQ((*threads)[1].id, 2);
  auto seen = svc.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].target, "/api/parvisel");
  EXPECT_EQ(seen[0].header("authorization"), "Bearer acct-key");
  EXPECT_EQ(seen[0].header("content-type"), "application/json");
  // Bodies are compared as text, so the order of the fields is part of the check: the action
  // first, then its arguments.
  EXPECT_EQ(seen[0].body, R"({"action":"threads.list","instance_id":42})");

  // While a token is valid every action carries it last; once it has expired, none does.
  plane::keep_unlock("tok-1", std::chrono::steady_clock::now() + std::chrono::minutes(5));
  svc.action("threads.create", gives(R"({"ok":true,"thread":{"id":9},"seat":{"token":"seat-9"}})"));
  auto made = client->create_thread(42, "Taxes \"2024\"");
  ASSERT_TRUE(made.has_value()) << made.error();
  EXPECT_EQ(made->first.id, 9);
  EXPECT_EQ(made->second, "seat-9");
  EXPECT_EQ(svc.actions("threads.create")[0].body,
            R"({"action":"threads.create","instance_id":42,"name":"Taxes \"2024\"","unlock":"tok-1"})");

  // Replaces tok-1 with a token that ended a second ago, which spares the test a wait for a real
  // expiry.
  plane::keep_unlock("tok-2", std::chrono::steady_clock::now() - std::chrono::seconds(1));
  // This answer sits under data, which shows that the calls themselves unwrap the envelope before
  // they look for the seat.
  svc.action("threads.seat", gives(R"({"data":{"ok":true,"seat":{"token":"s"}}})"));
  EXPECT_EQ(client->seat(9), "s");
  EXPECT_EQ(svc.actions("threads.seat")[0].body, R"({"action":"threads.seat","thread_id":9})");
  // An expired token reads as empty, the same as none at all.
  EXPECT_EQ(plane::unlock_token(), "");
}

// The rows cover the stages at which an action can fail. A bad HTTP status gives the number and
// body text, a 200 that is not JSON gives the reading error, a refusal gives the service's own
// words, and an accepted answer without the needed part gives a text naming that part. set_pin
// needs nothing beyond ok.
TEST_F(PlaneTest, ActionAnswersAndTheirFailureTexts) {
  struct Case {
    const char* answer;
    int status;
    // Each call goes through outcome, so a success reads "ok" in the column below.
    std::function<std::string(Plane&)> call;
    const char* expect;  // the error text, or "" for success
  } cases[] = {
      {R"({"ok":true,"threads":[]})", 200, [](Plane& p) { return outcome(p.threads(1)); }, "ok"},
      {R"({"data":{"ok":true,"threads":[]}})", 200, [](Plane& p) { return outcome(p.threads(1)); }, "ok"},
      {R"({"ok":true})", 200, [](Plane& p) { return outcome(p.threads(1)); }, "the plane gave no threads"},
      {R"({"ok":true,"threads":{}})", 200, [](Plane& p) { return outcome(p.threads(1)); }, "the plane gave no threads"},
      {R"({"ok":false,"message":"agent gone"})", 200, [](Plane& p) { return outcome(p.threads(1)); }, "agent gone"},
      {"<html>oops</html>", 200, [](Plane& p) { return outcome(p.threads(1)); },
       "Failed to read JSON: not valid JSON at byte 1"},
      {"", 200, [](Plane& p) { return outcome(p.threads(1)); }, "Failed to read JSON: not valid JSON at byte 1"},
      {"<html>Bad gateway</html>", 502, [](Plane& p) { return outcome(p.threads(1)); },
       "502: <html>Bad gateway</html>"},
      {R"({"error":"key expired"})", 401, [](Plane& p) { return outcome(p.threads(1)); }, "401: key expired"},
      {"", 404, [](Plane& p) { return outcome(p.threads(1)); }, "404: "},
      {R"({"ok":true,"seat":{"token":"s"}})", 200, [](Plane& p) { return outcome(p.create_thread(1, "n")); },
       "no thread came back"},
      {R"({"ok":true,"thread":{"id":3},"seat":{"token":""}})", 200,
       [](Plane& p) { return outcome(p.create_thread(1, "n")); }, "no seat came back"},
      {R"({"ok":true,"seat":{"token":5}})", 200, [](Plane& p) { return outcome(p.seat(1)); }, "no seat came back"},
      {R"({"ok":true,"unlock":""})", 200, [](Plane& p) { return outcome(p.unlock("1234")); }, "no unlock came back"},
      {R"({"ok":true})", 200, [](Plane& p) { return outcome(p.set_pin("1234")); }, "ok"},
  };
  for (const Case& c : cases) {
    // The answer is set for every action the table uses, so a row need not name the one it calls.
    // Setting it again replaces the answer of the row before.
    svc.action("threads.list", gives(c.answer, c.status));
    svc.action("threads.create", gives(c.answer, c.status));
    svc.action("threads.seat", gives(c.answer, c.status));
    svc.action("privacy.unlock", gives(c.answer, c.status));
    svc.action("privacy.pin", gives(c.answer, c.status));
    EXPECT_EQ(c.call(*client), c.expect) << c.answer;
  }
  // One row accepts the unlock but sends an empty token. That must count as a failure and leave
  // nothing stored.
  EXPECT_EQ(plane::unlock_token(), "");
}

TEST_F(PlaneTest, TicketAndInstances) {
  svc.action("rooms.ticket", gives(R"({"ok":true,"ws":true,"url":"wss://relay.test"})"));
  auto ticket = client->ticket();
  // Two layers: the outer one tells whether the call worked, the inner one whether the service
  // offers a ticket at all.
  ASSERT_TRUE(ticket.has_value() && ticket->has_value());
  EXPECT_EQ((*ticket)->url, "wss://relay.test");
  EXPECT_EQ((*ticket)->ticket, "");
  // ws is text here, not true, so the call succeeds with no ticket even though url and ticket are
  // both filled in.
  svc.action("rooms.ticket", gives(R"({"ok":true,"ws":"yes","url":"x","ticket":"t"})"));
  EXPECT_EQ(client->ticket().value(), std::nullopt);

  plane::keep_unlock("tok", std::chrono::steady_clock::now() + std::chrono::minutes(5));
  svc.action("instances", gives(R"({"ok":true,"instances":[{"id":1,"private":true}],)"
                                R"("privacy":{"has_pin":true,"unlocked":true}})"));
  auto both = client->instances_and_privacy();
  ASSERT_TRUE(both.has_value()) << both.error();
  EXPECT_EQ(both->instances, std::vector<Json>{parse(R"({"id":1,"private":true})")});
  EXPECT_TRUE(both->has_pin);
  EXPECT_TRUE(both->unlocked);
  EXPECT_EQ(plane::unlock_token(), "tok");

  svc.action("instances", gives(R"({"ok":true,"instances":"none"})"));
  // A listing that fails says nothing reliable about the lock, so the stored token has to survive
  // it.
  EXPECT_EQ(client->instances_and_privacy().error(), "the plane gave no instances");
  EXPECT_EQ(plane::unlock_token(), "tok");

  // Neither 1 nor "true" is a boolean, so both flags read false. A good listing that does not say
  // unlocked also drops the stored token, as the last check shows.
  svc.action("instances", gives(R"({"ok":true,"instances":[],"privacy":{"has_pin":1,"unlocked":"true"}})"));
  auto plain = client->instances_and_privacy();
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->has_pin);
  EXPECT_FALSE(plain->unlocked);
  EXPECT_EQ(plane::unlock_token(), "");
}

TEST_F(PlaneTest, UnlockAndLock) {
  svc.action("privacy.unlock", [](const test::Seen&) {
    // The end time is in wall-clock seconds, worked out when the request arrives. At 600 seconds
    // ahead it lies inside the range that unlock_seconds keeps, so the token is still valid when
    // it is read below.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return Answer::json(Json{{"ok", true}, {"unlock", "u-1"}, {"until", now + 600}});
  });
  ASSERT_TRUE(client->unlock("2468").has_value());
  EXPECT_EQ(plane::unlock_token(), "u-1");
  // No unlock field here: SetUp cleared the token, and the new one exists only after this answer.
  EXPECT_EQ(svc.actions("privacy.unlock")[0].body, R"({"action":"privacy.unlock","pin":"2468"})");

  // The lock carries the token it ends, and drops it even when the service refuses.
  svc.action("privacy.lock", gives(R"({"ok":false,"error":"busy"})"));
  EXPECT_EQ(client->lock().error(), "busy");
  EXPECT_EQ(svc.actions("privacy.lock")[0].body, R"({"action":"privacy.lock","unlock":"u-1"})");
  EXPECT_EQ(plane::unlock_token(), "");
}
