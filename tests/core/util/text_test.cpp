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

TEST(Text, InvisibleCharactersBecomeVisibleEscapes) {
  struct Case { std::string in, out; } cases[] = {
      {"ls -la", "ls -la"},
      {"rm -rf ~/\u202Egpj.exe", "rm -rf ~/\\u{202e}gpj.exe"},                 // right-to-left override
      {"a\u2066b\u2069c", "a\\u{2066}b\\u{2069}c"},                             // isolates
      {"pay\u200Bpal\u200D\uFEFF", "pay\\u{200b}pal\\u{200d}\\u{feff}"},       // zero-width
      {"x\u2028y\u2029z", "x\\u{2028}y\\u{2029}z"},                             // line and paragraph separators
      {"\u3164name", "\\u{3164}name"},                                          // a filler that draws nothing
      {"rm x\rsafe\n\t\x1b[2K", "rm x\\rsafe\\n\\t\\u{1b}[2K"},
      {std::string("a\0b", 3), "a\\0b"},
      {"\u2764\uFE0F caf\u00E9 \u05E9\u05DC\u05D5\u05DD", "\u2764\uFE0F caf\u00E9 \u05E9\u05DC\u05D5\u05DD"},  // selectors and scripts stay
      {"bad\xFF", "bad\uFFFD"},
      // A selector stays only after the character it styles; a run or a lone one could carry hidden text.
      {"a\uFE0F\uFE0F\U000E0100b", "a\uFE0F\\u{fe0f}\\u{e0100}b"},
      {"\uFE0Fx \u200B\uFE0F", "\\u{fe0f}x \\u{200b}\\u{fe0f}"},
      {"\\u{202e} typed", "\\u{202e} typed"},
      // The Mongolian selectors style the letter before them; the vowel separator among them does not.
      {"\u1820\u180B\u1821\u180F", "\u1820\u180B\u1821\u180F"},
      {"a\u180E b", "a\\u{180e} b"},
      {"\u1820\u180E\u180B", "\u1820\\u{180e}\\u{180b}"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::escape_invisible(c.in).text, c.out) << c.in;

  // The escapes are marked, so a literal backslash sequence can be told from one made here.
  const auto shown = text::escape_invisible("\\u{202e}=\u202E");
  ASSERT_EQ(shown.escapes.size(), 1u);
  EXPECT_EQ(shown.text.substr(shown.escapes[0].first, shown.escapes[0].second - shown.escapes[0].first), "\\u{202e}");
  EXPECT_EQ(shown.escapes[0].first, 9u);
  EXPECT_TRUE(text::escape_invisible("plain").escapes.empty());
  EXPECT_EQ(text::escape_invisible("one\ntwo\u202E", true).text, "one\ntwo\\u{202e}");
}

TEST(Text, OneLineIsEscapedAndCutByCharacters) {
  EXPECT_EQ(text::one_line("short\nline", 20), "short\\nline");
  EXPECT_EQ(text::one_line("\u00E9\u00E9\u00E9\u00E9\u00E9", 5), "\u00E9\u00E9\u00E9\u00E9\u00E9");
  EXPECT_EQ(text::one_line("\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9", 5), "\u00E9\u00E9\u00E9\u00E9\u2026");
  // The escape counts toward the length, so a cut never hides what follows an override.
  EXPECT_EQ(text::one_line("ab\u202Ecd", 6), "ab\\u{\u2026");
  EXPECT_EQ(text::one_line("abc", 0), "");
}
