#pragma once
// UTF-8 and Unicode helpers: validity, lossy decoding, code points, classes and full casing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace parvisel::text {

bool valid_utf8(std::string_view bytes);

// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy_utf8(std::string_view bytes);
// The same, handing back the very string when it is valid already.
std::string lossy_utf8(std::string&& bytes);
inline std::string lossy_utf8(const char* bytes) { return lossy_utf8(std::string_view(bytes)); }

// Decodes the code point at pos of valid UTF-8 and advances pos; nullopt (pos unchanged) on a bad sequence.
// ASCII is decoded inline, as callers loop over every character.
std::optional<char32_t> next_code_point_beyond_ascii(std::string_view text, size_t& pos);
inline std::optional<char32_t> next_code_point(std::string_view text, size_t& pos) {
  if (pos < text.size() && static_cast<unsigned char>(text[pos]) < 0x80) return static_cast<char32_t>(text[pos++]);
  return next_code_point_beyond_ascii(text, pos);
}
// Code points of text, decoded lossily.
std::u32string code_points(std::string_view text);
void append_utf8(std::string& out, char32_t cp);
std::string to_utf8(std::u32string_view cps);
// The first n characters (code points) of text, for previews and cut messages; never cuts one in two.
// A byte that does not start a valid sequence counts as one character.
std::string_view first_chars(std::string_view text, size_t n);

// Unicode properties.
bool is_white_space(char32_t cp);  // White_Space
bool is_alphabetic(char32_t cp);   // Alphabetic
bool is_numeric(char32_t cp);      // general category Nd, Nl or No
bool is_alphanumeric(char32_t cp);
// General category Cc (controls) or Cf (format characters such as bidirectional overrides).
bool is_control_or_format(char32_t cp);
// Draws nothing or changes how the text around it is drawn: controls, format characters (bidirectional
// overrides, isolates and marks, zero-width characters), line and paragraph separators, and the other
// default-ignorable code points (fillers) except variation selectors.
bool is_invisible(char32_t cp);

// A text from outside made readable as it is: every invisible character written as a visible escape
// (\t \r \n \0, else \u{hex}), invalid UTF-8 as U+FFFD. Invisible characters that only shape what
// shows stay: a variation selector right after the visible character it styles, a zero-width joiner
// between two pictographs (an emoji sequence such as a family or a flag), and a joiner or non-joiner
// between two letters of a script whose spelling uses them (Arabic, Syriac, N'Ko, Mongolian, Indic) where
// it changes their shapes: after a virama, or a non-joiner between letters that would otherwise join.
// `escapes` holds the byte ranges [begin, end) of the escapes in `text`, so that a view can set them apart
// from the same characters typed literally.
struct Escaped {
  std::string text;
  std::vector<std::pair<size_t, size_t>> escapes;
};
// Lines leaves line feeds, tabs and the carriage return of a CRLF as they are, for texts laid out over
// several lines such as message bodies; Paragraphs leaves only the line feeds, for a text set as
// paragraphs such as a question.
enum class Layout { OneLine, Lines, Paragraphs };
Escaped escape_invisible(std::string_view raw, Layout layout = Layout::OneLine);
// The same of no more of raw than fits in max_bytes once escaped, cut between characters, and read no
// further than that: a text of any length costs what its head does. `left_out` counts the bytes of raw
// past the head (0 when the whole text fits). Of raw, no more than the first max_bytes + kHeadLookahead
// bytes are read.
inline constexpr size_t kHeadLookahead = 4;
struct EscapedHead {
  Escaped shown;
  size_t left_out = 0;
};
EscapedHead escape_invisible_head(std::string_view raw, size_t max_bytes, Layout layout = Layout::OneLine);
// The bytes of raw in that head: how much of a text from outside fits in max_bytes as it shows.
size_t shown_head_size(std::string_view raw, size_t max_bytes, Layout layout = Layout::OneLine);

// Full Unicode case mapping of the whole text (final sigma included); input read lossily.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);
// The full lower-case mapping of one code point on its own (no context rules), appended to out: one to
// three code points.
void append_lower(std::u32string& out, char32_t cp);
// Full Unicode case folding, the form for comparing text without regard to case; input read lossily.
std::string fold_case(std::string_view text);
// Canonical decomposition (NFD); input read lossily.
std::string nfd(std::string_view text);

// Unicode white space removed at both ends.
std::string_view trim(std::string_view text);

// The value of an ASCII hex digit (either case), or -1.
int hex_digit(char c);

// The whole text as a decimal integer, as std::from_chars reads it (a leading minus, no plus or spaces);
// nullopt when any of it is not part of the number or it does not fit.
std::optional<std::int64_t> whole_int64(std::string_view text);

// The longest prefix of at most max_bytes that does not cut a UTF-8 sequence in two.
std::string_view cut_at_char_boundary(std::string_view text, size_t max_bytes);

// "… (N more bytes not shown)": what follows a text cut to its head, telling the bytes left out.
std::string left_out_note(size_t bytes);

// An id or a name from outside as it goes into a line: whole when it fits in max_bytes, else its longest
// prefix that does, followed by left_out_note.
inline constexpr size_t kNameShownMax = 300;
std::string shown_name(std::string_view text, size_t max_bytes = kNameShownMax);

// escape_invisible on one line, cut to at most max_chars code points; a cut ends in "…".
std::string one_line(std::string_view text, size_t max_chars);

}  // namespace parvisel::text
