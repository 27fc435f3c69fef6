/*
 * Checks the room side of the client: msg_of and page_of on literal JSON, then the calls for
 * messages, posts, reactions, search, emoji and stop against a FakeService that answers by method
 * and path. The room calls take a seat token, which goes out as the bearer in place of the account
 * key. Their answers are judged differently from action answers: several succeed without an ok
 * field, and a refusal without a text gives an empty error. Setting a route again replaces its
 * answer for the calls that follow.
 */
#include <gtest/gtest.h>

#include "core/plane/plane.hpp"
#include "core/util/text.hpp"
#include "tests/support/fake_service.hpp"

using namespace parvisel;
using parvisel::test::Answer;
using parvisel::test::FakeService;

namespace {

// Takes a std::string because some callers join the JSON from pieces. The text must be valid, as
// the result is dereferenced unchecked.
Json parse(const std::string& text) { return *json::parse_strict(text); }

test::Route gives(const std::string& body, int status = 200) {
  return [body, status](const test::Seen&) { return Answer::text(body, status, "application/json"); };
}

// messages_json(2) gives [{"seq":1},{"seq":2}], and 0 gives an empty array.
std::string messages_json(int n) {
  std::string out = "[";
  // One operand has to be a std::string, because two character pointers cannot be added.
  for (int i = 1; i <= n; ++i) out += (i > 1 ? "," : "") + std::string("{\"seq\":") + std::to_string(i) + "}";
  return out + "]";
}

class RoomsTest : public ::testing::Test {
 protected:
  FakeService svc;
  // Built after svc, whose address it needs.
  std::shared_ptr<Plane> client = Plane::create(svc.base() + "/", "acct-key");
};

}  // namespace

// channel and from are lifted out of the nested meta, and an unknown field such as x is ignored.
// Only one of the three reactions is kept: an entry whose emoji is empty or missing is dropped.
TEST(RoomRecords, MsgOf) {
  auto m = plane::msg_of(
      parse(R"({"seq":5,"seat_id":-2,"kind":"text","body":"hi","created_at":"t",)"
            R"("meta":{"channel":{"kind":"desk"},"from":{"name":"Ada"}},)"
            R"("reactions":[{"emoji":"👍","count":2,"mine":true},{"emoji":""},{"count":1}],"x":1})"));
  EXPECT_EQ(m.seq, 5);
  EXPECT_EQ(m.seat_id, -2);
  EXPECT_EQ(m.kind, "text");
  EXPECT_EQ(m.body, "hi");
  EXPECT_EQ(m.channel, "desk");
  EXPECT_EQ(m.from, "Ada");
  EXPECT_EQ(m.created_at, "t");
  ASSERT_EQ(m.reactions.size(), 1u);
  EXPECT_EQ(m.reactions[0].emoji, "👍");
  EXPECT_EQ(m.reactions[0].count, 2);
  EXPECT_TRUE(m.reactions[0].mine);

  // Here the fields have the wrong types. Text is not turned into a number, a meta that is no
  // object yields neither channel nor sender, and a single reaction outside an array is not taken
  // as a list.
  auto bare = plane::msg_of(parse(R"({"seq":"5","meta":"desk","reactions":{"emoji":"x"},"body":3})"));
  EXPECT_EQ(bare.seq, 0);
  EXPECT_EQ(bare.channel, "");
  EXPECT_EQ(bare.from, "");
  EXPECT_EQ(bare.body, "");
  EXPECT_TRUE(bare.reactions.empty());
  EXPECT_EQ(plane::msg_of(parse("[1]")).seq, 0);

  // A sender's name of any length is kept as a name from outside goes into a line: every row that shows
  // the sender copies it and works out its initials in every frame.
  const std::string name(std::size_t{1} << 20, 'n');
  const std::string kept = plane::msg_of(Json{{"meta", {{"from", {{"name", name}}}}}}).from;
  ASSERT_LE(kept.size(), text::kNameShownMax + 64);
  EXPECT_EQ(kept, text::shown_name(name));
}

TEST(RoomRecords, PageOf) {
  const Json thirty = parse(R"({"messages":)" + messages_json(30) + "}");
  // The same thirty messages are read in two ways. As an Older page without more_before they are
  // discarded and older is set; as a Newer page all thirty are kept.
  auto older = plane::page_of(thirty, plane::Which::Older);
  EXPECT_TRUE(older.messages.empty());
  EXPECT_TRUE(older.older);
  EXPECT_FALSE(older.full);
  auto newer = plane::page_of(thirty, plane::Which::Newer);
  EXPECT_EQ(newer.messages.size(), 30u);
  EXPECT_EQ(newer.more_before, std::nullopt);
  EXPECT_FALSE(newer.older);

  // Full means 200 messages, the limit that the page requests send; 199 is not full.
  EXPECT_TRUE(plane::page_of(parse(R"({"messages":)" + messages_json(200) + "}"), plane::Which::Newest).full);
  EXPECT_FALSE(plane::page_of(parse(R"({"messages":)" + messages_json(199) + "}"), plane::Which::Newest).full);
  // With 200 messages and an explicit more_before, an Older page keeps its messages.
  auto kept = plane::page_of(parse(R"({"messages":)" + messages_json(200) + R"(,"more_before":false})"),
                             plane::Which::Older);
  EXPECT_EQ(kept.messages.size(), 200u);
  EXPECT_TRUE(kept.full);
  EXPECT_EQ(kept.more_before, false);

  // The seat is read from inside you. A more_before of 1 is not a boolean and stays unset, which
  // keeps "not told" apart from false.
  auto fields = plane::page_of(parse(R"({"reactions_rev":12,"last_seq":-3,"you":{"seat_id":8},"more_before":1})"),
                               plane::Which::Newest);
  EXPECT_EQ(fields.reactions_rev, 12);
  EXPECT_EQ(fields.last_seq, -3);
  EXPECT_EQ(fields.you, 8);
  EXPECT_EQ(fields.more_before, std::nullopt);
  // The fallbacks differ: an unusable reactions_rev is unset, so it cannot be mistaken for
  // revision 0, while last_seq and you fall back to 0.
  auto odd = plane::page_of(parse(R"({"reactions_rev":1.5,"last_seq":"9","you":4})"), plane::Which::Newest);
  EXPECT_EQ(odd.reactions_rev, std::nullopt);
  EXPECT_EQ(odd.last_seq, 0);
  EXPECT_EQ(odd.you, 0);
  auto not_object = plane::page_of(parse("[]"), plane::Which::Older);
  EXPECT_TRUE(not_object.older);
  EXPECT_TRUE(not_object.messages.empty());
}

TEST_F(RoomsTest, MessagePagesAskInOrder) {
  // A token is held on purpose: neither the targets nor the bearer checked below may show it,
  // since room calls go by the seat alone.
  plane::keep_unlock("tok", std::chrono::steady_clock::now() + std::chrono::minutes(5));
  svc.route("GET", "/api/rooms/7/messages", gives(R"({"messages":[{"seq":41}],"last_seq":41})"));
  struct Case {
    plane::Which which;
    // Used only for Newer and Older. The Newest case passes 99 and still expects since=0 with
    // tail=1.
    std::int64_t seq;
    const char* target;
  } cases[] = {
      {plane::Which::Newest, 99, "/api/rooms/7/messages?limit=200&since=0&tail=1"},
      {plane::Which::Newer, 41, "/api/rooms/7/messages?limit=200&since=41"},
      {plane::Which::Older, 41, "/api/rooms/7/messages?limit=200&before=41"},
  };
  for (const Case& c : cases) {
    auto page = client->messages("seat-7", 7, c.which, c.seq);
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->last_seq, 41);
    // Requests pile up over the loop, so the newest one belongs to this case.
    const auto seen = svc.seen().back();
    EXPECT_EQ(seen.target, c.target);
    EXPECT_EQ(seen.header("authorization"), "Bearer seat-7");
  }
  // This fixture does not clear the process-wide token, so the test drops it itself; otherwise it
  // could leak into later tests.
  plane::forget_unlock();
}

TEST_F(RoomsTest, PostsAndReactions) {
  svc.route("POST", "/api/rooms/3/messages", gives(R"({"ok":false})"));
  // A refused post without a reason gives an empty error, not the "refused" that envelope would
  // give.
  EXPECT_EQ(client->post("s", 3, "hello \"you\"").error(), "");
  EXPECT_EQ(svc.seen("/api/rooms/3/messages")[0].body, R"({"body":"hello \"you\""})");
  svc.route("POST", "/api/rooms/3/messages", gives(R"({"ok":true,"anything":1})"));
  EXPECT_TRUE(client->post("s", 3, "x").has_value());
  // ok as text is no success, and the service's own reason is passed on.
  svc.route("POST", "/api/rooms/3/messages", gives(R"({"ok":"true","error":"muted"})"));
  EXPECT_EQ(client->post("s", 3, "x").error(), "muted");

  svc.route("POST", "/api/rooms/3/reactions",
            gives(R"({"ok":true,"reactions":[{"emoji":"🎉","count":-3},{"emoji":"👍","count":2.5,"mine":true}],)"
                  R"("reactions_rev":17})"));
  auto reacted = client->react("s", 3, 12, "🎉", false);
  ASSERT_TRUE(reacted.has_value()) << reacted.error();
  EXPECT_EQ(reacted->rev, 17);
  ASSERT_EQ(reacted->reactions.size(), 2u);
  // A negative or fractional count becomes 0, but the reaction itself stays, because its emoji is
  // valid.
  EXPECT_EQ(reacted->reactions[0].count, 0);
  EXPECT_EQ(reacted->reactions[1].count, 0);
  EXPECT_TRUE(reacted->reactions[1].mine);
  EXPECT_EQ(svc.seen("/api/rooms/3/reactions")[0].body, R"({"seq":12,"emoji":"🎉","on":false})");
  // Success with nothing else in it is enough: the list is empty and the revision is 0.
  svc.route("POST", "/api/rooms/3/reactions", gives(R"({"ok":true})"));
  auto bare = client->react("s", 3, 12, "x", true);
  ASSERT_TRUE(bare.has_value());
  EXPECT_TRUE(bare->reactions.empty());
  EXPECT_EQ(bare->rev, 0);
  // An array has no ok field, so it is a refusal without a text.
  svc.route("POST", "/api/rooms/3/reactions", gives("[]"));
  EXPECT_EQ(client->react("s", 3, 12, "x", true).error(), "");

  // Each change pairs a message's seq with its reactions. Seq 5 has none and is kept with an empty
  // list, and "junk" is kept with seq 0, so three entries come back.
  svc.route("GET", "/api/rooms/3/reactions",
            gives(R"({"ok":true,"changes":[{"seq":4,"reactions":[{"emoji":"a","count":1}]},{"seq":5},"junk"],)"
                  R"("reactions_rev":20})"));
  auto changes = client->reactions_since("s", 3, 17);
  ASSERT_TRUE(changes.has_value()) << changes.error();
  // The earlier POSTs went to the same path, so the GET is the last request seen there.
  EXPECT_EQ(svc.seen("/api/rooms/3/reactions").back().target, "/api/rooms/3/reactions?since=17");
  EXPECT_EQ(changes->rev, 20);
  ASSERT_EQ(changes->changes.size(), 3u);
  EXPECT_EQ(changes->changes[0].first, 4);
  EXPECT_EQ(changes->changes[0].second.size(), 1u);
  EXPECT_EQ(changes->changes[1].first, 5);
  EXPECT_TRUE(changes->changes[1].second.empty());
  EXPECT_EQ(changes->changes[2].first, 0);
  svc.route("GET", "/api/rooms/3/reactions", gives(R"({"ok":false,"error":"gone"})"));
  EXPECT_EQ(client->reactions_since("s", 3, 1).error(), "gone");
}

TEST_F(RoomsTest, SearchEmojiAndStop) {
  svc.route("GET", "/api/rooms/3/search", gives(R"({"messages":[{"seq":1},{"seq":2}],"more":true})"));
  // A last argument of 0 means no bound and leaves before out of the query; the 120 further down
  // adds before=120.
  auto found = client->search("s", 3, "tax return & 2024", 0);
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(found->messages.size(), 2u);
  EXPECT_TRUE(found->more);
  // The ampersand must be escaped, or it would end q and start another parameter. A space becomes
  // %20, not a plus, and é below becomes its two UTF-8 bytes.
  EXPECT_EQ(svc.seen().back().target, "/api/rooms/3/search?q=tax%20return%20%26%202024&limit=50");
  ASSERT_TRUE(client->search("s", 3, "é", 120).has_value());
  EXPECT_EQ(svc.seen().back().target, "/api/rooms/3/search?q=%C3%A9&limit=50&before=120");
  svc.route("GET", "/api/rooms/3/search", gives(R"({"ok":false})"));
  EXPECT_EQ(client->search("s", 3, "x", 0).error(), "");

  // Entries that are not text, here 1 and null, are skipped, and the others keep their order.
  svc.route("GET", "/api/rooms/3/emoji", gives(R"({"emoji":["😀",1,"😃",null]})"));
  EXPECT_EQ(client->emoji("s", 3, "smile").value(), (std::vector<std::string>{"😀", "😃"}));
  EXPECT_EQ(svc.seen().back().target, "/api/rooms/3/emoji?q=smile");

  // Accepted without stopped means that nothing was stopped: a success holding false, not an
  // error.
  svc.route("POST", "/api/rooms/3/stop", gives(R"({"ok":true})"));
  EXPECT_EQ(client->stop("s", 3).value(), false);
  EXPECT_EQ(svc.seen().back().body, "{}");
  svc.route("POST", "/api/rooms/3/stop", gives(R"({"stopped":true})"));
  EXPECT_EQ(client->stop("s", 3).value(), true);
}

// A message holding half of a cut emoji, escaped as a JavaScript service writes it, shows with the
// replacement character, and the messages after it show too.
TEST_F(RoomsTest, AHalfEmojiNeverHidesTheThread) {
  // The raw string keeps the backslashes, so the escapes themselves travel to the client. The rows
  // hold a high half alone, a low half alone, a high half followed by an escaped A, which must
  // survive, and a proper pair that joins into one emoji.
  svc.route("GET", "/api/rooms/7/messages",
            gives(R"({"messages":[{"seq":1,"body":"cut \ud83d"},{"seq":2,"body":"\ude00 tail"},)"
                  R"({"seq":3,"body":"\ud83d\u0041","reactions":[{"emoji":"\ud83d","count":1}]},)"
                  R"({"seq":4,"body":"later \ud83d\ude00"}],"last_seq":4})"));
  auto page = client->messages("seat-7", 7, plane::Which::Newest, 0);
  ASSERT_TRUE(page.has_value()) << page.error();
  std::vector<std::string> bodies;
  for (const plane::Msg& m : page->messages) bodies.push_back(m.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"cut \uFFFD", "\uFFFD tail", "\uFFFDA", "later 😀"}));
  ASSERT_EQ(page->messages[2].reactions.size(), 1u);
  EXPECT_EQ(page->messages[2].reactions[0].emoji, "\uFFFD");
  EXPECT_EQ(page->last_seq, 4);
}

TEST_F(RoomsTest, FailedRoomCalls) {
  svc.route("GET", "/api/rooms/3/emoji", gives(R"({"error":"seat expired"})", 401));
  auto refused = client->emoji("old-seat", 3, "x");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "401: seat expired");
  // The status is 200, so this page fails only when it is read as JSON, and the error carries no
  // number.
  svc.route("GET", "/api/rooms/3/messages", gives("<html>maintenance</html>", 200));
  EXPECT_EQ(client->messages("s", 3, plane::Which::Newest, 0).error(), "Failed to read JSON: not valid JSON at byte 1");
  // Nothing listens on this port, so the connection is refused before there is any HTTP status.
  // Error 111 is the Linux number for that.
  auto gone = Plane::create("http://127.0.0.1:" + std::to_string(test::closed_port()), "k");
  EXPECT_EQ(gone->stop("s", 3).error(), "could not connect to the server: Connection refused (os error 111)");
}
