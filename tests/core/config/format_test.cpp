/*
 * Checks the text form of the configuration in both directions: config::to_text must give exact
 * bytes, and config::from_text must either give a whole Config or refuse the text. The two
 * constants and full_config() describe the same values as text and as objects, so a new field has
 * to be added to all of them. Later tests cover defaults, repeated keys, range limits, refused
 * input and escapes. Floats are mostly compared by their bits, because equality can't tell 0.0
 * from -0.0.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/config/config.hpp"

using parvisel::BrowserCfg;
using parvisel::Config;
using parvisel::Root;
namespace config = parvisel::config;
using namespace std::string_literals;

namespace {

// Compared byte for byte: two-space indent, empty lists and objects on one line, unset values as
// null, and no newline after the last brace.
const char* const kDefaultText = R"({
  "key": "",
  "refresh_token": "",
  "key_expires_at": 0,
  "account_email": "",
  "id_base": "",
  "instance_id": null,
  "agent_name": "",
  "name": "",
  "roots": [],
  "thread_id": null,
  "theme": "",
  "window": null,
  "layout": "",
  "zoom": 0.0,
  "browser_source": "",
  "web_answers": null,
  "browser": {
    "enabled": false,
    "path": "",
    "headless": false,
    "sites": [],
    "args": [],
    "allow": {},
    "point_secs": 0
  },
  "seats": {}
})";

// Same layout with values filled in. Map keys come out in byte order, which puts "10" before "9"
// and "é" after "z". Fields left at their default, such as name and headless, are still written.
const char* const kFullText = R"({
  "key": "key-1",
  "refresh_token": "line\nbreak \"quoted\" back\\slash\ttab /é😀",
  "key_expires_at": -12,
  "account_email": "ann@example.com",
  "id_base": "https://id.example.test/",
  "instance_id": 42,
  "agent_name": "Ada",
  "name": "",
  "roots": [
    {
      "name": "docs",
      "path": "/home/ann/Docs",
      "mode": "read"
    },
    {
      "name": "code",
      "path": "/home/ann/code",
      "mode": "all"
    }
  ],
  "thread_id": 9223372036854775807,
  "theme": "Paper",
  "window": [
    10.0,
    20.5,
    1040.0,
    680.0
  ],
  "layout": "bubbles",
  "zoom": 1.1,
  "browser_source": "legacy",
  "web_answers": false,
  "browser": {
    "enabled": true,
    "path": "/usr/bin/chromium",
    "headless": false,
    "sites": [
      "a.test"
    ],
    "args": [
      "--x",
      "--y"
    ],
    "allow": {
      "screenshot": "allowed",
      "script": "off"
    },
    "point_secs": 4294967295
  },
  "seats": {
    "10": "s10",
    "9": "s9",
    "z": "y",
    "é": "x"
  }
})";

// The object behind kFullText: a change to one needs the same change in the other, or both the
// writing and the reading test fail.
Config full_config() {
  Config c;
  c.key = "key-1";
  c.refresh_token = "line\nbreak \"quoted\" back\\slash\ttab /é😀";
  c.key_expires_at = -12;
  c.account_email = "ann@example.com";
  c.id_base = "https://id.example.test/";
  c.instance_id = 42;
  c.agent_name = "Ada";
  c.roots = {Root{"docs", "/home/ann/Docs", "read"}, Root{"code", "/home/ann/code", "all"}};
  // A double can't hold this number exactly, so a reader or writer that went through one would
  // change it.
  c.thread_id = std::numeric_limits<std::int64_t>::max();
  c.theme = "Paper";
  c.window = std::array<float, 4>{10.0f, 20.5f, 1040.0f, 680.0f};
  c.layout = "bubbles";
  c.zoom = 1.1f;
  c.browser_source = "legacy";
  c.web_answers = false;
  c.browser.enabled = true;
  c.browser.path = "/usr/bin/chromium";
  c.browser.sites = {"a.test"};
  c.browser.args = {"--x", "--y"};
  // Given in the opposite order to the one expected in the text, so the test shows that the order
  // of insertion doesn't matter.
  c.browser.allow = {{"script", "off"}, {"screenshot", "allowed"}};
  c.browser.point_secs = 4294967295u;
  c.seats = {{"9", "s9"}, {"10", "s10"}, {"z", "y"}, {"é", "x"}};
  return c;
}

// The text of one top-level key's line, as written.
std::string line_of(const std::string& text, const std::string& key) {
  // The newline and exactly two spaces limit the match to top-level keys: "path" inside "browser"
  // is indented by four. A string value can't imitate this, since its newlines are written as
  // escapes.
  auto at = text.find("\n  \"" + key + "\": ");
  if (at == std::string::npos) return "";
  // Steps over the newline that was part of the search, so the result starts with the two spaces.
  // For a value spread over several lines, only the first is returned.
  at += 1;
  return text.substr(at, text.find('\n', at) - at);
}

std::string zoom_text(float zoom) {
  Config c;
  c.zoom = zoom;
  return line_of(config::to_text(c), "zoom");
}

// Lets a comparison see the sign of zero and a difference in the last bit.
std::uint32_t bits(float f) { return std::bit_cast<std::uint32_t>(f); }

}  // namespace

TEST(ConfigText, WritesTheExactLayout) {
  EXPECT_EQ(config::to_text(Config{}), kDefaultText);
  EXPECT_EQ(config::to_text(full_config()), kFullText);
}

TEST(ConfigText, ReadsWhatItWrites) {
  auto full = config::from_text(kFullText);
  // Must stop the test on failure, because the value is dereferenced right after.
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(*full, full_config());
  auto def = config::from_text(kDefaultText);
  ASSERT_TRUE(def.has_value()) << def.error();
  EXPECT_EQ(*def, Config{});
}

TEST(ConfigText, MissingKeysTakeDefaultsAndUnknownKeysAreDropped) {
  // Blank space around the object is allowed, and an object without keys equals a fresh Config.
  auto empty = config::from_text(" \t\r\n{}\n");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(*empty, Config{});

  // Puts unknown keys at three levels: top, inside a root and inside "browser". The root has no
  // mode, and zoom is written as an integer.
  auto c = config::from_text(R"({"old_setting": {"deep": [1, {"x": null}]}, "zoom": 1,
      "roots": [{"path": "/p", "extra": true, "name": "p"}], "browser": {"legacy": 1, "headless": true}})");
  ASSERT_TRUE(c.has_value()) << c.error();
  ASSERT_EQ(c->roots.size(), 1u);
  EXPECT_EQ(c->roots[0], (Root{"p", "/p", "read"}));
  EXPECT_TRUE(c->browser.headless);
  EXPECT_EQ(c->zoom, 1.0f);
  // Writing the result back shows what reading did: the unknown keys are gone, the missing mode is
  // spelled out as "read", and 1 has become 1.0.
  const std::string text = config::to_text(*c);
  EXPECT_EQ(text.find("old_setting"), std::string::npos);
  EXPECT_EQ(text.find("legacy"), std::string::npos);
  EXPECT_EQ(line_of(text, "zoom"), R"(  "zoom": 1.0,)");
  EXPECT_NE(text.find(R"("mode": "read")"), std::string::npos);
}

TEST(ConfigText, RepeatedSeatOrLevelKeepsTheLastValue) {
  // This leniency is for entries of the two maps. A repeated field name, such as "key", "enabled"
  // or "seats" itself, is refused in the test of broken rules below.
  auto c = config::from_text(R"({"seats": {"7": "first", "8": "b", "7": "last"},
      "browser": {"allow": {"script": "off", "script": "allowed"}}})");
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->seats, (std::map<std::string, std::string>{{"7", "last"}, {"8", "b"}}));
  EXPECT_EQ(c->browser.allow.at("script"), "allowed");
}

TEST(ConfigText, AcceptsTheEdgesOfEachRange) {
  // Largest and smallest accepted values. The zoom is 2^64 - 1, which a float rounds to 2^64, and
  // 1e-45 rounds to the smallest float above zero.
  auto c = config::from_text(R"({"key_expires_at": -9223372036854775808, "instance_id": 9223372036854775807,
      "thread_id": null, "web_answers": true, "zoom": 18446744073709551615,
      "window": [3.4028234e38, -3.4028234e38, 1e-45, -0.0], "browser": {"point_secs": 4294967295}})");
  ASSERT_TRUE(c.has_value()) << c.error();
  EXPECT_EQ(c->key_expires_at, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(c->instance_id, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(c->web_answers, true);
  EXPECT_EQ(c->zoom, 18446744073709551615.0f);
  EXPECT_EQ((*c->window)[0], std::numeric_limits<float>::max());
  EXPECT_EQ((*c->window)[2], std::numeric_limits<float>::denorm_min());
  // -0.0 == 0.0 holds, so the sign has to be asked for directly.
  EXPECT_TRUE(std::signbit((*c->window)[3]));
  EXPECT_EQ(c->browser.point_secs, 4294967295u);
  auto again = config::from_text(config::to_text(*c));
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *c);
}

TEST(ConfigText, RefusesTheWholeFileOnAnyBrokenRule) {
  // One broken rule per text, and the rest is not salvaged. Integer fields take no fraction or
  // exponent, even for whole values like 1.0 or 1e3. Null is accepted just where a field can be
  // unset, so it fails for key and zoom. Numbers beyond a float's range are refused rather than
  // turned into infinity.
  const char* bad[] = {
      "",
      "[]",
      "null",
      "{\"key\": \"a\",}",
      "// note\n{}",
      "{} {}",
      "\xEF\xBB\xBF{}",
      "{\"key\": \"a\xFF\"}",
      "{\"key\": \"a\"}\xFF",
      "{\"key\": \"a\", \"key\": \"b\"}",
      "{\"key\": null}",
      "{\"key\": 1}",
      "{\"key_expires_at\": 1.5}",
      "{\"key_expires_at\": 1e3}",
      "{\"key_expires_at\": 9223372036854775808}",
      "{\"key_expires_at\": \"5\"}",
      "{\"instance_id\": 1.0}",
      "{\"thread_id\": true}",
      "{\"zoom\": null}",
      "{\"zoom\": \"1\"}",
      "{\"zoom\": 1e39}",
      "{\"zoom\": -3.5e38}",
      "{\"window\": [1, 2, 3]}",
      "{\"window\": [1, 2, 3, 4, 5]}",
      "{\"window\": [1, 2, 3, \"4\"]}",
      "{\"window\": [1, 2, 3, 1e300]}",
      "{\"window\": {}}",
      "{\"web_answers\": \"yes\"}",
      "{\"roots\": {}}",
      "{\"roots\": [\"/p\"]}",
      "{\"roots\": [{\"name\": \"p\"}]}",
      "{\"roots\": [{\"path\": \"/p\"}]}",
      "{\"roots\": [{\"name\": \"p\", \"path\": \"/p\", \"mode\": null}]}",
      "{\"roots\": [{\"name\": \"p\", \"path\": \"/p\", \"name\": \"q\"}]}",
      "{\"browser\": null}",
      "{\"browser\": {\"enabled\": null}}",
      "{\"browser\": {\"enabled\": true, \"enabled\": false}}",
      "{\"browser\": {\"sites\": [1]}}",
      "{\"browser\": {\"allow\": {\"script\": 1}}}",
      "{\"browser\": {\"point_secs\": -1}}",
      "{\"browser\": {\"point_secs\": 4294967296}}",
      "{\"browser\": {\"point_secs\": 5.0}}",
      "{\"seats\": []}",
      "{\"seats\": {\"9\": 12}}",
      "{\"seats\": {}, \"seats\": {}}",
  };
  for (const char* text : bad) EXPECT_FALSE(config::from_text(text).has_value()) << text;
}

TEST(ConfigText, HostileTextsAreRefusedWhole) {
  // Nesting deep enough to take seconds and gigabytes, inside a key the reader would skip.
  std::string deep = R"({"older": )";
  // The brackets are balanced, so the text is well formed and its depth is the one reason to
  // refuse it.
  for (int i = 0; i < 40000; ++i) deep += "[";
  for (int i = 0; i < 40000; ++i) deep += "]";
  deep += "}";
  // The s suffix keeps the zero bytes. As a plain C string, "{}\0garbage" would end after the
  // braces and be accepted as an empty object.
  const std::string bad[] = {
      deep,
      "{}\0garbage"s,
      "{\"key\": \"a\"}\0{\"key\": \"b\"}"s,
      "{\"key\": \"a\0b\"}"s,
  };
  // Prints just the beginning, since the nested text is over 80,000 characters long.
  for (const auto& text : bad) EXPECT_FALSE(config::from_text(text).has_value()) << text.substr(0, 20);
}

TEST(ConfigText, NumbersReadAsTheFloatNearestToTheirText) {
  // Going through a double first rounds twice and lands on a neighbour for texts like these.
  const std::pair<const char*, float> cases[] = {
      {"1.0000000596046447753906250001", 0x1.000002p+0f},  // just above half way between two floats
      {"1.000000059604644775390625", 1.0f},                 // exactly half way: the even one
      {"7.038531e-26", 7.038531e-26f},
      {"3.402823567797336616375393954581425684479e38", std::numeric_limits<float>::max()},
      {"99999999999999999999", 1e20f},
      {"1e-50", 0.0f},
      {"-1e-50", -0.0f},
  };
  for (const auto& [text, nearest] : cases) {
    const std::string t = text;
    // The same number goes through zoom and through two places of the window, so both ways of
    // reading a float are covered.
    auto c = config::from_text(R"({"zoom": )" + t + R"(, "window": [)" + t + ", 0, 0, " + t + "]}");
    ASSERT_TRUE(c.has_value()) << text << ": " << c.error();
    EXPECT_EQ(bits(c->zoom), bits(nearest)) << text;
    EXPECT_EQ(bits((*c->window)[3]), bits(nearest)) << text;
  }
  EXPECT_EQ(zoom_text(7.038531e-26f), R"(  "zoom": 7.038531e-26,)");
  // Exactly half way between the largest float and the next power of two, so it rounds out of
  // range. The case ending in 479e38 above lies just below this point and still gives the largest
  // float.
  EXPECT_FALSE(config::from_text(R"({"zoom": 3.40282356779733661637539395458142568448e38})").has_value());
}

TEST(ConfigText, EscapesStringsTheJsonWay) {
  // The explicit length 3 keeps the leading zero byte. Control characters without a short escape
  // take the four-digit form, while the slash, byte 0x7f and text beyond ASCII are written as they
  // are.
  const std::pair<std::string, std::string> cases[] = {
      {"q\"b\\s", R"("q\"b\\s")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f/é😀", "\"\x7f/é😀\""},
  };
  for (const auto& [value, written] : cases) {
    Config c;
    c.key = value;
    const std::string text = config::to_text(c);
    EXPECT_EQ(line_of(text, "key"), "  \"key\": " + written + ",");
    auto back = config::from_text(text);
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(back->key, value);
  }
}

TEST(ConfigText, FloatsAreShortestAndReadBackExactly) {
  // The fewest digits that read back as the same float: 1.1f is not exactly 1.1, but no other
  // float is nearer to that text. Whole numbers keep ".0", and these sizes are written without an
  // exponent.
  const std::pair<float, const char*> shortest[] = {
      {0.0f, "0.0"},
      {1.0f, "1.0"},
      {1040.0f, "1040.0"},
      {1.1f, "1.1"},
      {0.1f, "0.1"},
      {-2.5f, "-2.5"},
      {1.25f, "1.25"},
      {123.456f, "123.456"},
      {16777216.0f, "16777216.0"},
      {0.00010000894f, "0.00010000894"},
  };
  for (const auto& [f, text] : shortest) EXPECT_EQ(zoom_text(f), std::string("  \"zoom\": ") + text + ",") << f;

  // Every magnitude, including the one float whose shortest text rounds twice through a double.
  std::vector<float> probes = {7.038531e-26f, std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::denorm_min(), -0.0f};
  // Walks the bit patterns from zero up to, but not including, 0x7f800000, which is infinity. The
  // step is 534773, so about 4000 floats spread over all exponents are tried, each with both
  // signs.
  for (std::uint32_t b = 0; b < 0x7f800000u; b += 0x7f800000u / 4000) {
    float f;
    std::memcpy(&f, &b, sizeof f);
    probes.push_back(f);
    probes.push_back(-f);
  }
  for (float f : probes) {
    Config c;
    c.zoom = f;
    c.window = std::array<float, 4>{f, -f, f, f};
    auto back = config::from_text(config::to_text(c));
    ASSERT_TRUE(back.has_value()) << f << ": " << back.error();
    EXPECT_EQ(bits(back->zoom), bits(f)) << zoom_text(f);
    // The window holds -f in second place, so a sign lost there would show even when f is zero.
    EXPECT_EQ(bits((*back->window)[1]), bits(-f));
  }
}

TEST(ConfigText, NumbersWithoutJsonFormAreWrittenAsUnset) {
  Config c;
  c.zoom = std::numeric_limits<float>::infinity();
  // A single NaN unsets the whole window, although its other three numbers could be written.
  c.window = std::array<float, 4>{0.0f, std::nanf(""), 800.0f, 600.0f};
  const std::string text = config::to_text(c);
  EXPECT_EQ(line_of(text, "zoom"), R"(  "zoom": 0.0,)");
  EXPECT_EQ(line_of(text, "window"), R"(  "window": null,)");
  // The fallback values must be ones the reader takes: a null zoom, for instance, would make the
  // saved file unreadable.
  EXPECT_TRUE(config::from_text(text).has_value());
}
