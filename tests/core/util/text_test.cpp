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
