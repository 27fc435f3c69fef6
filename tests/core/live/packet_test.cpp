/*
 * Checks, without a network, how text frames from a relay become typed packets and then program
 * events. An address is built from a base URL, a frame is sorted by its leading digits and its
 * payload taken out, and an event's name and data become an Event. Most tables hold malformed
 * input, which must end in an ignored packet, a default value or an empty field instead of a
 * failure.
 */
#include "core/live/packet.hpp"

#include <gtest/gtest.h>

#include "core/live/relay.hpp"

namespace live = parvisel::live;
using parvisel::Event;
using parvisel::Json;
using Kind = live::Packet::Kind;

// http turns into ws and https into wss, while a wss address keeps its scheme. Trailing slashes go
// before the fixed path is added, so one or two give the same URL, and a base path such as /base
// is kept.
TEST(LiveSocketUrl, SchemeAndTrailingSlashes) {
  const std::string path = "/socket.io/?EIO=4&transport=websocket";
  EXPECT_EQ(live::socket_url("https://relay.test/"), "wss://relay.test" + path);
  EXPECT_EQ(live::socket_url("https://relay.test//"), "wss://relay.test" + path);
  EXPECT_EQ(live::socket_url("http://127.0.0.1:8080"), "ws://127.0.0.1:8080" + path);
  EXPECT_EQ(live::socket_url("wss://relay.test/base"), "wss://relay.test/base" + path);
}

// The first digit is the transport's packet type, and after a 4 the second digit is the message
// type. For 1, 2, 40, 41 and 44 the rest does not change the kind. A 42 is stricter: it needs a
// JSON array that is not empty and has nothing after it.
TEST(LiveParse, FrameTable) {
  struct Case {
    const char* frame;
    Kind kind;
  };
  for (const Case& c : {Case{"1", Kind::Closed},
                        Case{"1 bye", Kind::Closed},
                        Case{"2", Kind::Ping},
                        Case{"2probe", Kind::Ping},
                        Case{"40", Kind::Connected},
                        Case{"40{\"sid\":\"x\"}", Kind::Connected},
                        Case{"41", Kind::Closed},
                        Case{"3", Kind::Ignored},
                        Case{"5", Kind::Ignored},
                        Case{"4", Kind::Ignored},
                        Case{"43", Kind::Ignored},
                        Case{"4x", Kind::Ignored},
                        Case{"", Kind::Ignored},
                        Case{"hello", Kind::Ignored},
                        Case{"42not json", Kind::Ignored},
                        Case{"42{\"a\":1}", Kind::Ignored},
                        Case{"42[]", Kind::Ignored},
                        Case{"42[1,2] trailing", Kind::Ignored},
                        Case{"44", Kind::Refused},
                        Case{"44[\"x\"]", Kind::Refused},
                        Case{"44\"not allowed\"", Kind::Refused}}) {
    EXPECT_EQ(live::parse(c.frame).kind, c.kind) << c.frame;
  }
}

TEST(LiveParse, HostileFramesAreIgnoredNotFatal) {
  using namespace std::string_literals;
  // 200 KB of nesting once overflowed the stack while the event's data was taken out.
  std::string deep = R"(42["ev",)";
  // Openings and closings balance, and the last "]" closes the outer array. The frame is
  // well-formed JSON, so it is ignored for its depth and not for its syntax.
  for (int i = 0; i < 100000; ++i) deep += "[";
  for (int i = 0; i < 100000; ++i) deep += "]";
  EXPECT_EQ(live::parse(deep + "]").kind, Kind::Ignored);
  // Nothing after a NUL byte may hide behind it.
  EXPECT_EQ(live::parse("42[\"room.message\",{\"room\":1}]\0junk"s).kind, Kind::Ignored);
  // The s suffix keeps the NUL and what follows; a plain literal would end at the NUL and look
  // like a proper refusal. The text of the broken payload is not used, so the message is the
  // fallback.
  EXPECT_EQ(live::parse("44{\"message\":\"bad ticket\"}\0junk"s).message, "refused");
}

TEST(LiveParse, OpenPacketGivesTheWait) {
  // The wait is the sum of both values: 10000 + 5000 = 15000.
  EXPECT_EQ(live::parse("0{\"sid\":\"a\",\"pingInterval\":10000,\"pingTimeout\":5000}").wait_ms, 15000u);
  // Anything unusable falls back to 25000 + 20000 per value.
  EXPECT_EQ(live::parse("0not json").wait_ms, 45000u);
  EXPECT_EQ(live::parse("0").wait_ms, 45000u);
  // Negative and fractional numbers are unusable, so both defaults apply.
  EXPECT_EQ(live::parse("0{\"pingInterval\":-1,\"pingTimeout\":1.5}").wait_ms, 45000u);
  // Only the missing value is replaced: 1000 + 20000 = 21000.
  EXPECT_EQ(live::parse("0{\"pingInterval\":1000}").wait_ms, 21000u);
  // The sum stops at the largest 64-bit value; wrapping around would give a wait of 8 ms.
  EXPECT_EQ(live::parse("0{\"pingInterval\":18446744073709551615,\"pingTimeout\":9}").wait_ms, 18446744073709551615u);
  EXPECT_EQ(live::parse("0[1]").kind, Kind::Open);
}

TEST(LiveParse, EventsAndRefusals) {
  // The first array element is the event's name and the second its data.
  auto event = live::parse("42[\"room.message\",{\"room\":\"12\",\"seq\":40}]");
  ASSERT_EQ(event.kind, Kind::Event);
  EXPECT_EQ(event.name, "room.message");
  EXPECT_EQ(event.data, Json::parse(R"({"room":"12","seq":40})"));

  // An acknowledgement id between "42" and "[" is skipped; a name that is not text is empty; no data is null.
  auto acked = live::parse("4217[7]");
  ASSERT_EQ(acked.kind, Kind::Event);
  EXPECT_EQ(acked.name, "");
  EXPECT_TRUE(acked.data.is_null());

  auto refused = live::parse("44{\"message\":\"bad ticket\"}");
  ASSERT_EQ(refused.kind, Kind::Refused);
  EXPECT_EQ(refused.message, "bad ticket");
  // Without a text under "message" the reason is the fixed word "refused", so a refusal always has
  // something to show.
  EXPECT_EQ(live::parse("44{}").message, "refused");
  EXPECT_EQ(live::parse("44{\"message\":7}").message, "refused");
  EXPECT_EQ(live::parse("44").message, "refused");
  EXPECT_EQ(live::parse("44not json").message, "refused");
}

TEST(LiveFields, IntegerFieldsAcceptNumbersAndDecimalTexts) {
  // The long numbers sit at the limits of a signed 64-bit integer. "h" is far above the maximum
  // and "i" one above it, so both give 0, while "j" is exactly the minimum and is kept.
  const Json data = Json::parse(R"({"a":12,"b":"12","c":"+7","d":"-7","e":"-","f":"1x","g":1.5,
    "h":18446744073709551615,"i":"9223372036854775808","j":"-9223372036854775808","k":true,"l":"",
    "m":-3})");
  struct Case {
    const char* key;
    std::int64_t value;
  };
  // 0 stands for missing and unusable values alike, so a caller cannot tell them from a real 0.
  for (const Case& c : {Case{"a", 12}, Case{"b", 12}, Case{"c", 7}, Case{"d", -7}, Case{"e", 0}, Case{"f", 0},
                        Case{"g", 0}, Case{"h", 0}, Case{"i", 0}, Case{"j", INT64_MIN}, Case{"k", 0}, Case{"l", 0},
                        Case{"m", -3}, Case{"missing", 0}}) {
    EXPECT_EQ(live::int_field(data, c.key), c.value) << c.key;
  }
  // Data that is not an object also gives 0 instead of throwing.
  EXPECT_EQ(live::int_field(Json::array({1}), "a"), 0);
}

TEST(LiveToEvent, TheThreeRelayEvents) {
  auto message = live::to_event("room.message", Json::parse(R"({"room":"12","seq":40})"));
  // The assertion must come first, since the lines after it dereference the optional and the typed
  // pointer.
  ASSERT_TRUE(message && message->is<Event::RoomMessage>());
  EXPECT_EQ(message->get<Event::RoomMessage>()->room, 12);
  EXPECT_EQ(message->get<Event::RoomMessage>()->seq, 40);

  auto reaction = live::to_event("room.reaction", Json::parse(R"({"room":3,"rev":"9"})"));
  ASSERT_TRUE(reaction && reaction->is<Event::RoomReaction>());
  EXPECT_EQ(reaction->get<Event::RoomReaction>()->rev, 9);

  auto status = live::to_event(
      "room.status", Json::parse(R"({"room":5,"state":"tool","detail":"read","run_id":7,"request_id":"r1"})"));
  ASSERT_TRUE(status && status->is<Event::RoomStatus>());
  const auto* s = status->get<Event::RoomStatus>();
  EXPECT_EQ(s->room, 5);
  EXPECT_EQ(s->state, "tool");
  EXPECT_EQ(s->detail, "read");
  EXPECT_EQ(s->run_id, "");  // not a text
  EXPECT_EQ(s->request_id, "r1");

  // A known name with unusable data still yields an event, with room 0 and empty texts; only an
  // unknown name, as below, yields none.
  auto bare = live::to_event("room.status", Json("nope"));
  ASSERT_TRUE(bare && bare->is<Event::RoomStatus>());
  EXPECT_EQ(bare->get<Event::RoomStatus>()->room, 0);
  EXPECT_EQ(bare->get<Event::RoomStatus>()->state, "");

  EXPECT_FALSE(live::to_event("room.typing", Json::object()));
  EXPECT_FALSE(live::to_event("", Json()));
}
