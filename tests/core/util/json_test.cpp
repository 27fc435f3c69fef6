#include "core/util/json.hpp"

#include <gtest/gtest.h>

using parvisel::Json;
namespace json = parvisel::json;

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
  auto v = json::parse_strict(" \t\r\n{\"z\":1,\"a\":-2,\"m\":1.0,\"big\":18446744073709551615,"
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
  v["s"] = std::string("a\xFF" "b");
  EXPECT_EQ(json::dump(v), "{\"s\":\"a\xEF\xBF\xBD" "b\"}");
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
