#include "core/util/text.hpp"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

namespace text = parvisel::text;

TEST(Text, LossyDecodingGivesOneReplacementPerMaximalSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", R},
      {"a\xE2\x82"
       "b",
       "a" + R + "b"},          // truncated three-byte sequence is one subpart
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

// Long ASCII runs are skipped a word at a time: a bad or multibyte sequence must be seen at every offset,
// in a borrowed view and in a string handed over alike.
TEST(Text, LossyDecodingSeesEverySequenceAfterLongAsciiRuns) {
  const std::string R = "\xEF\xBF\xBD";
  struct Case {
    std::string bad, shown;
  } cases[] = {
      {"\xFF", R},         {"\xE2\x82", R}, {"\xC3\xA9", "\xC3\xA9"}, {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\x80\x80", R + R},
  };
  for (const auto& c : cases) {
    for (size_t lead = 0; lead <= 17; ++lead) {
      const std::string head(lead, 'a');
      const std::string in = head + c.bad + std::string(9, 'z') + c.bad;
      const std::string out = head + c.shown + std::string(9, 'z') + c.shown;
      EXPECT_EQ(text::lossy_utf8(std::string_view(in)), out) << lead;
      EXPECT_EQ(text::lossy_utf8(std::string(in)), out) << lead;
      EXPECT_EQ(text::valid_utf8(in), in == out) << lead;
    }
  }
}

// ASCII is answered without asking ICU; the answers must be ICU's all the same.
TEST(Text, AsciiClassesAgreeWithTheUnicodeData) {
  for (char32_t cp = 0; cp < 0x80; ++cp) {
    const auto c = static_cast<UChar32>(cp);
    const auto t = u_charType(c);
    const bool control_or_format = t == U_CONTROL_CHAR || t == U_FORMAT_CHAR;
    const bool invisible = control_or_format || t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR ||
                           u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
    EXPECT_EQ(text::is_control_or_format(cp), control_or_format) << static_cast<unsigned>(cp);
    EXPECT_EQ(text::is_invisible(cp), invisible) << static_cast<unsigned>(cp);
  }
}

// ASCII text is mapped without ICU: one character beyond ASCII sends the same text through ICU, and the
// ASCII part must come out the same.
TEST(Text, AsciiMappingsAgreeWithTheUnicodeOnes) {
  std::string ascii;
  for (char c = 1; c < 0x7F; ++c) ascii.push_back(c);
  using Map = std::string (*)(std::string_view);
  for (Map map : {Map(text::to_lower), Map(text::to_upper), Map(text::fold_case), Map(text::nfd)})
    EXPECT_EQ(map(ascii + "\u00C9"), map(ascii) + map("\u00C9"));
  EXPECT_EQ(text::to_lower("Id_RSA.PUB"), "id_rsa.pub");
  EXPECT_EQ(text::fold_case("KeyChains"), "keychains");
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
  struct Case {
    std::string in, out;
  } cases[] = {
      {"ls -la", "ls -la"},
      {"rm -rf ~/\u202Egpj.exe", "rm -rf ~/\\u{202e}gpj.exe"},                 // right-to-left override
      {"a\u2066b\u2069c", "a\\u{2066}b\\u{2069}c"},                             // isolates
      {"pay\u200Bpal\u200D\uFEFF", "pay\\u{200b}pal\\u{200d}\\u{feff}"},       // zero-width
      {"x\u2028y\u2029z", "x\\u{2028}y\\u{2029}z"},                             // line and paragraph separators
      {"\u3164name", "\\u{3164}name"},                                          // a filler that draws nothing
      {"rm x\rsafe\n\t\x1b[2K", "rm x\\rsafe\\n\\t\\u{1b}[2K"},
      {std::string("a\0b", 3), "a\\0b"},
      {"\u2764\uFE0F caf\u00E9 \u05E9\u05DC\u05D5\u05DD",
       "\u2764\uFE0F caf\u00E9 \u05E9\u05DC\u05D5\u05DD"},  // selectors and scripts stay
      {"bad\xFF", "bad\uFFFD"},
      // A selector stays only after the character it styles; a run or a lone one could carry hidden text.
      {"a\uFE0F\uFE0F\U000E0100b", "a\uFE0F\\u{fe0f}\\u{e0100}b"},
      {"\uFE0Fx \u200B\uFE0F", "\\u{fe0f}x \\u{200b}\\u{fe0f}"},
      {"\\u{202e} typed", "\\u{202e} typed"},
      // The Mongolian selectors style the letter before them; the vowel separator among them does not.
      {"\u1820\u180B\u1821\u180F", "\u1820\u180B\u1821\u180F"},
      {"a\u180E b", "a\\u{180e} b"},
      {"\u1820\u180E\u180B", "\u1820\\u{180e}\\u{180b}"},
      // A joiner stays only inside an emoji sequence (after a skin tone or a selector too); between
      // letters, at either end or doubled it could hide a seam.
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", "\U0001F468\u200D\U0001F469\u200D\U0001F467"},
      {"\U0001F469\U0001F3FD\u200D\U0001F4BB \U0001F3F3\uFE0F\u200D\U0001F308",
       "\U0001F469\U0001F3FD\u200D\U0001F4BB \U0001F3F3\uFE0F\u200D\U0001F308"},
      {"a\u200D\U0001F468 \U0001F468\u200Db", "a\\u{200d}\U0001F468 \U0001F468\\u{200d}b"},
      {"\U0001F468\u200D\u200D\U0001F469\u200D", "\U0001F468\\u{200d}\\u{200d}\U0001F469\\u{200d}"},
      // Between letters of a script that spells with them the joiners change the letters' shapes: a
      // Persian word, a Devanagari half form after its virama. Between letters of other scripts, or of two
      // scripts, they hide a seam.
      {"\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645"},
      {"\u0915\u094D\u200D\u0937", "\u0915\u094D\u200D\u0937"},
      {"pay\u200Cpal", "pay\\u{200c}pal"},
      {"\u0645\u200Cb", "\u0645\\u{200c}b"},
      {"\u200C\u0645", "\\u{200c}\u0645"},
      // Where the joiner changes no shape it hides a seam even between such letters: a non-joiner after
      // a letter that never joins the next one (dal, alef), a joiner between letters that join anyway, an
      // Indic joiner without the virama it acts on.
      {"\u062F\u200C\u0648", "\u062F\\u{200c}\u0648"},
      {"\u0627\u200C\u0628", "\u0627\\u{200c}\u0628"},
      {"\u0628\u200D\u0628", "\u0628\\u{200d}\u0628"},
      {"\u0915\u200C\u0916 \u0915\u200D\u0916", "\u0915\\u{200c}\u0916 \u0915\\u{200d}\u0916"},
      // With a vowel mark on the letter before, and after a virama the non-joiner too, they still shape.
      {"\u0628\u064E\u200C\u0628 \u0915\u094D\u200C\u0937", "\u0628\u064E\u200C\u0628 \u0915\u094D\u200C\u0937"},
  };
  for (const auto& c : cases) EXPECT_EQ(text::escape_invisible(c.in).text, c.out) << c.in;

  // The escapes are marked, so a literal backslash sequence can be told from one made here.
  const auto shown = text::escape_invisible("\\u{202e}=\u202E");
  ASSERT_EQ(shown.escapes.size(), 1u);
  EXPECT_EQ(shown.text.substr(shown.escapes[0].first, shown.escapes[0].second - shown.escapes[0].first), "\\u{202e}");
  EXPECT_EQ(shown.escapes[0].first, 9u);
  EXPECT_TRUE(text::escape_invisible("plain").escapes.empty());
  // Laid out over lines, line feeds, tabs and a CRLF's carriage return stay; a lone one does not.
  EXPECT_EQ(text::escape_invisible("one\ntwo\u202E\tx\r\ny\rz", text::Layout::Lines).text,
            "one\ntwo\\u{202e}\tx\r\ny\\rz");
  // As paragraphs, only the line feeds.
  EXPECT_EQ(text::escape_invisible("one\ntwo\u202E\tx\r\ny\rz", text::Layout::Paragraphs).text,
            "one\ntwo\\u{202e}\\tx\\r\ny\\rz");
}

TEST(Text, AHeadIsEscapedAsInTheWholeTextAndTheRestCounted) {
  struct Case {
    std::string raw;
    size_t max;
    std::string shown;
    size_t left_out;
  };
  const std::string family = "\U0001F468\u200D\U0001F469";
  const std::vector<Case> cases{
      {"plain", 5, "plain", 0},
      {"plain", 4, "plai", 1},
      // An escape is kept whole or left out whole.
      {"ab\u202Ecd", 9, "ab", 5},
      {"ab\u202Ecd", 10, "ab\\u{202e}", 2},
      {std::string(std::size_t{2} << 20, '\x01'), 80,
       "\\u{1}\\u{1}\\u{1}\\u{1}\\u{1}\\u{1}\\u{1}\\u{1}"
       "\\u{1}\\u{1}\\u{1}\\u{1}\\u{1}\\u{1}\\u{1}\\u{1}",
       (std::size_t{2} << 20) - 16},
      // The joiner before the cut still sees the pictograph after it, as in the whole text.
      {family, 7, "\U0001F468\u200D", 4},
      {family, 100, family, 0},
      // A byte that is no character counts as the one it is.
      {"a\xFF\xFF"
       "b",
       4, "a\uFFFD", 2},
  };
  for (const Case& c : cases) {
    const text::EscapedHead head = text::escape_invisible_head(c.raw, c.max);
    EXPECT_EQ(head.shown.text, c.shown) << c.raw.substr(0, 40) << " " << c.max;
    EXPECT_EQ(head.left_out, c.left_out) << c.raw.substr(0, 40) << " " << c.max;
    EXPECT_LE(head.shown.text.size(), c.max);
    if (c.left_out == 0) EXPECT_EQ(head.shown.escapes, text::escape_invisible(c.raw).escapes);
  }
  EXPECT_EQ(text::escape_invisible_head(std::string(1000, '\x01'), 60).shown.escapes.size(), 12u);
}

TEST(Text, OneLineIsEscapedAndCutByCharacters) {
  EXPECT_EQ(text::one_line("short\nline", 20), "short\\nline");
  EXPECT_EQ(text::one_line("\u00E9\u00E9\u00E9\u00E9\u00E9", 5), "\u00E9\u00E9\u00E9\u00E9\u00E9");
  EXPECT_EQ(text::one_line("\u00E9\u00E9\u00E9\u00E9\u00E9\u00E9", 5), "\u00E9\u00E9\u00E9\u00E9\u2026");
  // The escape counts toward the length, so a cut never hides what follows an override.
  EXPECT_EQ(text::one_line("ab\u202Ecd", 6), "ab\\u{\u2026");
  EXPECT_EQ(text::one_line("abc", 0), "");
}

// Previews are cut by characters: a multibyte character is kept whole or left out, and a stray byte
// counts as one so a broken text still advances.
TEST(Text, FirstCharsCutsByCharacters) {
  struct Case {
    std::string in;
    size_t n;
    std::string out;
  } cases[] = {
      {"hello", 3, "hel"},
      {"hello", 9, "hello"},
      {"", 4, ""},
      {"caf\xC3\xA9s", 4, "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 1, "\xF0\x9F\x98\x80"},
      {"a\xFF"
       "bc",
       3,
       "a\xFF"
       "b"},
      {"\xE2\x82"
       "x",
       2, "\xE2\x82"},   // a truncated sequence: each byte one character
      {"abc", 0, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(text::first_chars(c.in, c.n), c.out) << c.in << " " << c.n;
}
