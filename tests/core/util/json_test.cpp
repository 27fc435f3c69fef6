#include "core/util/json.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

using parvisel::Json;
namespace json = parvisel::json;
using namespace std::string_literals;

TEST(JsonStrict, RefusesWhatIsNotExactlyOneValue) {
  const char* bad[] = {
      "",                          // nothing
      "\xEF\xBB\xBF{}",            // byte-order mark
      "{} x",                      // trailing content
      "{}{}",                      // two values
      "{\"a\":1,}",                // trailing comma
      "// c\n{}",                  // comment
      "{\"a\":1,\"a\":2}",         // duplicate key
      "{\"o\":{\"k\":1,\"k\":1}}", // duplicate key one level down
      "\"\xC3\x28\"",              // invalid UTF-8 in a string
      "\v{}",                      // white space that JSON does not allow
  };
  for (const char* text : bad) EXPECT_FALSE(json::parse_strict(text).has_value()) << text;
}

TEST(JsonStrict, KeepsOrderAndIntegerKinds) {
  auto v = json::parse_strict(
      " \t\r\n{\"z\":1,\"a\":-2,\"m\":1.0,\"big\":18446744073709551615,"
      "\"huge\":99999999999999999999,\"same\":{\"k\":1},\"again\":{\"k\":2}}\n");
  ASSERT_TRUE(v.has_value()) << v.error();
  std::vector<std::string> keys;
  for (auto it = v->begin(); it != v->end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"z", "a", "m", "big", "huge", "same", "again"}));
  EXPECT_EQ(json::as_i64((*v)["z"]), 1);
  EXPECT_EQ(json::as_i64((*v)["a"]), -2);
  EXPECT_FALSE(json::is_integer((*v)["m"]));
  EXPECT_FALSE(json::as_i64((*v)["big"]).has_value());
  EXPECT_EQ(json::as_u64((*v)["big"]), 18446744073709551615ull);
  EXPECT_FALSE(json::is_integer((*v)["huge"]));
  EXPECT_FALSE(json::as_u64((*v)["a"]).has_value());
}

TEST(JsonDump, NeverThrowsOnBadUtf8) {
  Json v = Json::object();
  v["s"] = std::string(
      "a\xFF"
      "b");
  EXPECT_EQ(json::dump(v),
            "{\"s\":\"a\xEF\xBF\xBD"
            "b\"}");
}

TEST(JsonStrict, RepeatedKeyKeepsTheLastValueOnlyWhereAsked) {
  const json::StrictOptions options{.last_wins = {"/m", "/a~1b/0"}};
  auto v = json::parse_strict(R"({"m":{"k":1,"j":0,"k":2},"a/b":[{"x":1,"x":3}]})", options);
  ASSERT_TRUE(v.has_value()) << v.error();
  EXPECT_EQ(json::dump(*v), R"({"m":{"k":2,"j":0},"a/b":[{"x":3}]})");
  const char* still_refused[] = {
      R"({"m":{},"m":{}})",             // the named object itself repeated
      R"({"m":{"n":{"k":1,"k":2}}})",   // one level below it
      R"({"o":{"k":1,"k":2}})",         // another object
      R"({"a/b":[{},{"x":1,"x":3}]})",  // another element
  };
  for (const char* text : still_refused) EXPECT_FALSE(json::parse_strict(text, options).has_value()) << text;
}

TEST(JsonStrict, RefusesANulByteWhereverItStands) {
  // The parser underneath stops at a NUL as if the input ended there.
  const std::string bad[] = {
      "{}\0garbage"s, "[1,\0 2]"s, "\0"s,
      "{\"a\":\"x\0y\"}"s,  // raw, not escaped, inside a string
  };
  for (const auto& text : bad) EXPECT_FALSE(json::parse_strict(text).has_value()) << text.size();
  auto escaped = json::parse_strict(R"({"a":"x\u0000y"})");
  ASSERT_TRUE(escaped.has_value()) << escaped.error();
  EXPECT_EQ((*escaped)["a"], "x\0y"s);
}

TEST(JsonStrict, NestingIsBoundedSoDeepValuesCannotExhaustTheStack) {
  auto nested = [](size_t depth, const std::string& open, const std::string& close) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += open;
    text += "1";
    for (size_t i = 0; i < depth; ++i) text += close;
    return text;
  };
  // Objects and arrays alternating, exactly as deep as allowed.
  const std::string at_limit = nested(json::kMaxDepth / 2, "{\"k\":[", "]}");
  auto value = json::parse_strict(at_limit);
  ASSERT_TRUE(value.has_value()) << value.error();
  // NOLINTNEXTLINE(performance-unnecessary-copy-initialization): the copy is what this test exercises
  const Json copy = *value;  // copies and writers walk a value recursively
  EXPECT_EQ(json::dump(copy), at_limit);

  for (const auto& [open, close] : {std::pair{"[", "]"}, std::pair{"{\"k\":", "}"}}) {
    auto over = json::parse_strict(nested(json::kMaxDepth + 1, open, close));
    ASSERT_FALSE(over.has_value()) << open;
    EXPECT_EQ(over.error(), "the JSON nests deeper than 512 levels");
    // 100000 levels once overflowed the stack while the value was copied.
    EXPECT_FALSE(json::parse_strict(nested(100000, open, close)).has_value()) << open;
  }
}

TEST(JsonStrict, BigDocumentsReadInTimeProportionalToTheirSize) {
  // Each document is a few MB; a reader whose work grows with the square of a count hangs on them.
  // The work runs in a child process that an alarm ends after a minute.
  constexpr int keys = 400000;
  EXPECT_EXIT(
      {
        alarm(60);
        std::string wide = "{";
        for (int i = 0; i < keys; ++i)
          wide += (i ? ",\"" : "\"") + std::to_string(i) + "\":[" + std::to_string(i) + "]";
        wide += "}";
        auto value = json::parse_strict(wide);
        if (!value || value->size() != keys || (*value)["399999"][0] != 399999) std::_Exit(2);

        // A map where every key comes twice and the second value stays.
        std::string repeated = "{\"m\":{";
        for (int i = 0; i < 2 * keys; ++i)
          repeated += (i ? ",\"" : "\"") + std::to_string(i % keys) + "\":" + std::to_string(i);
        repeated += "}}";
        auto map = json::parse_strict(repeated, {.last_wins = {"/m"}});
        if (!map || (*map)["m"].size() != keys || (*map)["m"]["7"] != keys + 7) std::_Exit(3);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A service written in JavaScript cuts an emoji between its two halves and escapes the half it kept: the
// grammar allows that, and one such character must not make a whole answer unreadable.
TEST(JsonStrict, AnUnpairedSurrogateEscapeReadsAsTheReplacementCharacter) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* text;
    std::string read;
  } cases[] = {
      {R"("\ud800")", fffd},                                      // a lone high half
      {R"("a\uDC00b")", "a" + fffd + "b"},                        // a lone low half, upper-case hex
      {R"("\ud83d\u0041")", fffd + "A"},                          // a high half before an escape that is no low half
      {R"("\ud83dx")", fffd + "x"},                               // a high half before a plain character
      {R"("\ud83d\ud83d\ude00")", fffd + "\xF0\x9F\x98\x80"},     // a high half before a whole pair
      {R"("\ude00\ud83d")", fffd + fffd},                         // the halves the wrong way round
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},                  // a whole pair stays one character
      {R"("\\ud800")", "\\ud800"},                                // an escaped backslash, then plain text
      {R"("\\\ud800")", "\\" + fffd},                             // an escaped backslash, then a lone half
  };
  for (const Case& c : cases) {
    auto value = json::parse_strict(c.text);
    ASSERT_TRUE(value.has_value()) << c.text << ": " << value.error();
    EXPECT_EQ(*value, c.read) << c.text;
  }

  // A key is read the same way, and two keys that read alike are still a repeated key.
  auto keyed = json::parse_strict(R"({"\udbff":1})");
  ASSERT_TRUE(keyed.has_value()) << keyed.error();
  EXPECT_EQ(keyed->begin().key(), fffd);
  EXPECT_FALSE(json::parse_strict(R"({"\ud800":1,"\udc00":2})").has_value());
  EXPECT_FALSE(json::parse_strict(R"({"\ud800":1,"\ufffd":2})").has_value());
  // What is no JSON stays refused, and a fault after such a character is found where the text has it.
  for (const char* bad : {R"("\ud80")", R"("\ud80g")", R"(\ud800)", R"(["\ud800\u12"])"})
    EXPECT_FALSE(json::parse_strict(bad).has_value()) << bad;
  EXPECT_EQ(json::parse_strict(R"(["\ud800",])").error(), json::parse_strict(R"(["\ufffd",])").error());
}
