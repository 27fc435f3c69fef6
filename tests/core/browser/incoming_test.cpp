// DevTools messages put together from pieces: answers whole, huge events cut to a head, unwanted ones dropped.
#include "core/browser/incoming.hpp"

#include <gtest/gtest.h>

namespace parvisel::browser {
namespace {

TEST(ParseHead, ACutObjectIsClosedAtTheLastWholePlace) {
  struct Case {
    std::string head;
    std::optional<std::string> made;  // compact JSON
  };
  // A string value cut in the middle keeps what arrived, but half an escape or half a UTF-8
  // character at its end is dropped. A key without its value goes too, and so does a number or
  // literal at the very end, since more of it might have followed: in [1,2,3 the 3 could be the
  // start of 30, so [1,2] is left. A head that doesn't open an object gives nothing.
  const Case cases[] = {
      {R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"type":"string","value":"abcdef)",
       R"({"method":"Runtime.consoleAPICalled","params":{"type":"log","args":[{"type":"string","value":"abcdef"}]}})"},
      {R"({"a":"x\"y)", R"({"a":"x\"y"})"},
      {R"({"a":"x\u00)", R"({"a":"x"})"},
      {R"({"a":"x\)", R"({"a":"x"})"},
      {"{\"a\":\"caf\xC3", R"({"a":"caf"})"},
      {R"({"a":1,"ke)", R"({"a":1})"},
      {R"({"a":"b","c":)", R"({"a":"b"})"},
      {R"({"a":[1,2,3)", R"({"a":[1,2]})"},
      {R"({"a":tr)", "{}"},
      {R"({"a":{"b":"c"},"d":[)", R"({"a":{"b":"c"},"d":[]})"},
      {R"({"a":["x","y)", R"({"a":["x","y"]})"},
      {R"([1,2)", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    auto value = parse_head(c.head);
    ASSERT_EQ(value.has_value(), c.made.has_value()) << c.head;
    if (value) {
      EXPECT_EQ(json::dump(*value), *c.made) << c.head;
    }
  }
}

// Splits a message as a socket would deliver it. The last field says that more follows: 25 bytes
// in tens give pieces of 10, 10 and 5 flagged true, true, false. An empty message gives no frame
// at all.
std::vector<ws::Frame> pieces(const std::string& message, std::size_t size) {
  std::vector<ws::Frame> out;
  for (std::size_t at = 0; at < message.size(); at += size)
    out.push_back({ws::Frame::Kind::Text, message.substr(at, size), at + size < message.size()});
  return out;
}

// The 3 MiB messages below arrive in 32 pieces at the default size; a result before the final one
// is a failure.
std::optional<Incoming::Message> feed(Incoming& in, const std::string& message, std::size_t size = 100000) {
  std::optional<Incoming::Message> got;
  for (const ws::Frame& f : pieces(message, size)) {
    EXPECT_FALSE(got) << "a message before its last piece";
    got = in.take(f);
  }
  return got;
}

TEST(Incoming, AnswersWholeHugeEventsCutUnwantedOnesDropped) {
  // The filter returns false for the one method to be dropped. The same object takes all messages
  // in turn, so state left from one would show in the next.
  Incoming in([](std::string_view method) { return method != "Runtime.consoleAPICalled"; });
  const std::string huge(3u << 20, 'x');

  auto answer = feed(in, R"({"id":7,"result":{"data":")" + huge + R"("}})");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->cut);
  EXPECT_EQ(json::text_at(json::at_or_null(answer->value, "result"), "data"), huge);

  EXPECT_FALSE(feed(in, R"({"method":"Runtime.consoleAPICalled","params":{"args":[{"value":")" + huge + R"("}]}})"));
  EXPECT_FALSE(feed(in, R"({"method":"Runtime.consoleAPICalled","params":{}})"));

  auto cut = feed(in, R"({"method":"Runtime.exceptionThrown","params":{"text":")" + huge + R"("},"sessionId":"S"})");
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->cut);
  EXPECT_EQ(json::text_at(cut->value, "method"), "Runtime.exceptionThrown");
  const std::string text = json::text_at(json::at_or_null(cut->value, "params"), "text");
  EXPECT_GT(text.size(), 1000u);
  EXPECT_LE(text.size(), Incoming::kHead);
  // sessionId stands behind the huge text, so it falls in the part that was cut away.
  EXPECT_FALSE(cut->value.contains("sessionId"));

  // Pieces of 10 bytes split even the method name, yet a small event stays whole and keeps the
  // sessionId at its end.
  auto small = feed(in, R"({"method":"Page.loadEventFired","params":{"timestamp":1},"sessionId":"S"})", 10);
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->cut);
  EXPECT_EQ(json::text_at(small->value, "sessionId"), "S");

  EXPECT_FALSE(in.take({ws::Frame::Kind::Binary, "{}", false}));
  EXPECT_FALSE(in.take({ws::Frame::Kind::Text, "not json", false}));
}

}  // namespace
}  // namespace parvisel::browser
