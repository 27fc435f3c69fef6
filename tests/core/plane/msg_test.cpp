/*
 * Fixes the JSON form of messages and the two ways of reading it. write_msg and write_msgs produce
 * compact text with a set key order, and read_msgs takes it back strictly: one broken entry
 * refuses the whole list. reactions_of is lenient instead, working on JSON that is already parsed,
 * dropping entries it cannot use and replacing odd values with defaults.
 */
#include "core/plane/msg.hpp"

#include <gtest/gtest.h>

using parvisel::Json;
namespace plane = parvisel::plane;
using plane::Msg;
using plane::Reaction;

namespace {

// Picked to strain the writer: a negative number, a line break, quotes, characters beyond ASCII
// and a reaction with count 0.
Msg sample() {
  return Msg{-7,
             3,
             "text",
             "line\n\"hi\" é😀",
             "chat",
             "Ada",
             "2024-05-01T10:00:00Z",
             {Reaction{"👍", 2, true}, Reaction{"🎉", 0, false}}};
}

}  // namespace

TEST(MsgJson, WritesTheCompactForm) {
  // The texts are compared byte for byte, so key order matters. The line break and quotes are
  // escaped, while accents and emoji stay as plain UTF-8.
  EXPECT_EQ(plane::write_msg(sample()),
            R"({"seq":-7,"seat_id":3,"kind":"text","body":"line\n\"hi\" é😀","channel":"chat","from":"Ada",)"
            R"("created_at":"2024-05-01T10:00:00Z","reactions":[{"emoji":"👍","count":2,"mine":true},)"
            R"({"emoji":"🎉","count":0,"mine":false}]})");
  EXPECT_EQ(plane::write_msgs({}), "[]");
  // Empty fields are still written out, because the reader refuses a message that lacks a required
  // key.
  Msg bare;
  EXPECT_EQ(plane::write_msgs({bare, bare}),
            R"([{"seq":0,"seat_id":0,"kind":"","body":"","channel":"","from":"","created_at":"","reactions":[]},)"
            R"({"seq":0,"seat_id":0,"kind":"","body":"","channel":"","from":"","created_at":"","reactions":[]}])");
}

TEST(MsgJson, ReadsBackWhatItWrites) {
  Msg other = sample();
  // A value this large would lose its last digits if it passed through a double on the way.
  other.seq = std::numeric_limits<std::int64_t>::max();
  other.reactions.clear();
  const std::vector<Msg> list = {sample(), other};
  auto back = plane::read_msgs(plane::write_msgs(list));
  ASSERT_TRUE(back.has_value()) << back.error();
  EXPECT_EQ(*back, list);

  auto empty = plane::read_msgs(" \n[]\t");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(MsgJson, OptionalAndUnknownKeys) {
  // The first message has its keys in another order, no reactions and an unknown nested key; the
  // second has an unknown key inside a reaction. None of this is an error.
  auto list = plane::read_msgs(R"([{"created_at":"t","from":"f","channel":"c","body":"b","kind":"k",
      "seat_id":2,"seq":1,"meta":{"x":[1,2]}},
      {"seq":2,"seat_id":2,"kind":"k","body":"b","channel":"c","from":"f","created_at":"t",
       "reactions":[{"mine":false,"count":1,"emoji":"x","extra":null}]}])");
  ASSERT_TRUE(list.has_value()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], (Msg{1, 2, "k", "b", "c", "f", "t", {}}));
  EXPECT_EQ((*list)[1].reactions, (std::vector<Reaction>{{"x", 1, false}}));
}

TEST(MsgJson, RefusesTheWholeListOnAnyBrokenRule) {
  // Holds the required keys except created_at, so that each case can add its own fault at the end.
  const std::string ok = R"("seq":1,"seat_id":2,"kind":"k","body":"b","channel":"c","from":"f")";
  // The number 1.0 is refused for not being an integer, and 9223372036854775808 is one above the
  // signed 64-bit maximum. The last case is broken UTF-8: C3 opens a two-byte character, but 28
  // cannot continue it.
  const std::string bad[] = {
      "",
      "{}",
      "[] x",
      "[1]",
      "[{" + ok + "}]",                                            // no created_at
      "[{" + ok + R"(,"created_at":"t","seq":3}])",                // seq twice
      R"([{"seq":1.0,"seat_id":2,"kind":"k","body":"b","channel":"c","from":"f","created_at":"t"}])",
      R"([{"seq":9223372036854775808,"seat_id":2,"kind":"k","body":"b","channel":"c","from":"f","created_at":"t"}])",
      "[{" + ok + R"(,"created_at":null}])",
      "[{" + ok + R"(,"created_at":"t","reactions":{}}])",
      "[{" + ok + R"(,"created_at":"t","reactions":[{"emoji":"x","count":1}]}])",
      "[{" + ok + R"(,"created_at":"t","reactions":[{"emoji":"x","count":1.5,"mine":true}]}])",
      "[{" + ok + R"(,"created_at":"t","reactions":[{"emoji":"x","count":1,"mine":"no"}]}])",
      "[{" + ok + R"(,"created_at":"t","reactions":[{"emoji":"x","count":1,"mine":true,"mine":true}]}])",
      "[{" + ok + ",\"created_at\":\"\xC3\x28\"}]",
  };
  for (const auto& text : bad) EXPECT_FALSE(plane::read_msgs(text).has_value()) << text;
}

TEST(Reactions, ServiceEntriesAreReadLeniently) {
  // Ten entries go in and six come out. Those without a non-empty text as emoji are dropped, the
  // bare string among them. A count that is negative, fractional, too large, text or missing
  // becomes 0, and mine is true only for a real true, so 1 reads as false.
  auto list = parvisel::json::parse_strict(R"([
      {"emoji":"👍","count":3,"mine":true},
      {"emoji":"","count":1},
      {"count":1},
      "👍",
      {"emoji":"a","count":-3,"mine":1},
      {"emoji":"b","count":2.5},
      {"emoji":"c","count":18446744073709551615,"mine":false},
      {"emoji":"d","count":"4"},
      {"emoji":7},
      {"emoji":"e"}])");
  ASSERT_TRUE(list.has_value());
  EXPECT_EQ(plane::reactions_of(*list), (std::vector<Reaction>{
                                            {"👍", 3, true},
                                            {"a", 0, false},
                                            {"b", 0, false},
                                            {"c", 0, false},
                                            {"d", 0, false},
                                            {"e", 0, false},
                                        }));
  // A value that is not a list gives no reactions instead of an error.
  EXPECT_TRUE(plane::reactions_of(Json::object()).empty());
  EXPECT_FALSE(plane::reaction_of(Json(nullptr)).has_value());
}
