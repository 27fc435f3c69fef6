#include "core/util/text.hpp"

#include <gtest/gtest.h>

namespace text = parvisel::text;

TEST(Text, LossyDecodingGivesOneReplacementPerMaximalSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case { std::string in, out; } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", R},
      {"a\xE2\x82" "b", "a" + R + "b"},          // truncated three-byte sequence is one subpart
      {"\xF0\x9F\x98", R},                       // truncated four-byte sequence
      {"\xED\xA0\x80", R + R + R},               // surrogate: each byte its own subpart
      {"\xC0\xAF", R + R},                       // overlong
      {"\xF4\x90\x80\x80", R + R + R + R},       // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text::lossy_utf8(c.in), c.out) << c.in;
    EXPECT_EQ(text::valid_utf8(c.in), c.in == c.out) << c.in;
  }
}

TEST(Text, FullCaseMappingAndClasses) {
  EXPECT_EQ(text::to_lower("Café MENU"), "café menu");
  EXPECT_EQ(text::to_upper("straße"), "STRASSE");
  EXPECT_EQ(text::to_lower("ΟΔΟΣ"), "οδος");  // final sigma
  EXPECT_EQ(text::to_lower("İ"), "i\xCC\x87");
  EXPECT_TRUE(text::is_white_space(U'\u3000'));
  EXPECT_FALSE(text::is_white_space(U'\u200B'));
  EXPECT_TRUE(text::is_alphabetic(U'é'));
  EXPECT_TRUE(text::is_numeric(U'½'));
  EXPECT_FALSE(text::is_alphabetic(U'-'));
}

TEST(Text, CaseFoldingAndDecomposition) {
  EXPECT_EQ(text::fold_case("STRASSE Straße ΟΔΟΣ"), "strasse strasse οδοσ");
  EXPECT_EQ(text::fold_case("\uFF33"), "\uFF53");  // full-width letters fold among themselves
  EXPECT_EQ(text::nfd("caf\u00E9"), "cafe\u0301");
  EXPECT_EQ(text::nfd("\u212A\u212B"), "KA\u030A");  // Kelvin and Angstrom signs
  EXPECT_EQ(text::nfd("\uFB01"), "\uFB01");           // a compatibility ligature stays
  EXPECT_EQ(text::nfd("a\xFF"), "a\uFFFD");
}

TEST(Text, TrimAndCut) {
  EXPECT_EQ(text::trim("\u00A0 \t hi there\u2003\n"), "hi there");
  EXPECT_EQ(text::trim("   "), "");
  EXPECT_EQ(text::cut_at_char_boundary("aé", 2), "a");
  EXPECT_EQ(text::cut_at_char_boundary("aé", 3), "aé");
}

TEST(Text, CharactersThatDrawNothingOrReorderAreMadeVisible) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  for (const auto& c : {
           Case{"plain text, accents and emoji stay", "caf\u00E9 \u2764\uFE0F ok", "caf\u00E9 \u2764\uFE0F ok"},
           // An override makes "txt.exe" after it read backwards.
           Case{"right-to-left override", "rm ~/\u202Etxt.exe", "rm ~/\\u{202e}txt.exe"},
           Case{"isolates and marks", "a\u2066b\u2069c\u200Fd", "a\\u{2066}b\\u{2069}c\\u{200f}d"},
           Case{"zero-width characters", "s\u200Bu\u200Cd\u200Do\uFEFF", "s\\u{200b}u\\u{200c}d\\u{200d}o\\u{feff}"},
           Case{"controls", std::string("a\0b\x1b[2Jc\x7f", 9), "a\\u{0}b\\u{1b}[2Jc\\u{7f}"},
           Case{"line breaks and tabs", "one\ntwo\r\tthree\u2028four", "one\\ntwo\\r\\tthree\\u{2028}four"},
           Case{"tag characters and fillers", "x\U000E0041\u3164y", "x\\u{e0041}\\u{3164}y"},
           Case{"soft hyphen", "pay\u00ADpal", "pay\\u{ad}pal"},
           Case{"invalid bytes", "a\xFF", "a\uFFFD"},
       }) {
    EXPECT_EQ(text::escape_invisible(c.in), c.out) << c.name;
  }
  EXPECT_EQ(text::escape_invisible("one\ntwo\u202E", true), "one\ntwo\\u{202e}");
}

TEST(Text, OneLineIsEscapedAndCutByCharacters) {
  EXPECT_EQ(text::one_line("short\nline", 20), "short\\nline");
  EXPECT_EQ(text::one_line("\u00E9\u00E9\u00E9\u00E9\u00E9", 5), "\u00E9\u00E9\u00E9\u00E9\u00E9");
  EXPECT_EQ(text::one_line("\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9", 5), "\u00E9\u00E9\u00E9\u00E9\u2026");
  // The escape counts toward the length, so a cut never hides what follows an override.
  EXPECT_EQ(text::one_line("ab\u202Ecd", 6), "ab\\u{\u2026");
  EXPECT_EQ(text::one_line("abc", 0), "");
}
