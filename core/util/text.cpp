#include "core/util/text.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace parvisel::text {

namespace {

// Length of a well-formed sequence starting at pos, or the length of its maximal invalid subpart
// negated (at least 1 byte), following the Unicode "maximal subpart" rule.
int sequence_at(std::string_view s, size_t pos, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) return -i;
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if (b < lo || b > hi) return -i;
    lo = 0x80;
    hi = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
  }
  return need + 1;
}

// How many bytes from pos on are ASCII; whole words at a time, as most text is.
size_t ascii_run(std::string_view s, size_t pos) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  size_t at = pos;
  for (std::uint64_t words[4]; at + sizeof words <= s.size(); at += sizeof words) {
    std::memcpy(words, s.data() + at, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & kHighBits) != 0) break;
  }
  for (std::uint64_t word; at + sizeof word <= s.size(); at += sizeof word) {
    std::memcpy(&word, s.data() + at, sizeof word);
    if ((word & kHighBits) != 0) break;
  }
  while (at < s.size() && static_cast<unsigned char>(s[at]) < 0x80) ++at;
  return at - pos;
}

// Where the valid UTF-8 that starts at pos ends: s.size(), or the start of the first bad sequence.
size_t valid_until(std::string_view s, size_t pos) {
  while (pos < s.size()) {
    pos += ascii_run(s, pos);
    if (pos == s.size()) break;
    char32_t cp;
    const int n = sequence_at(s, pos, cp);
    if (n < 0) break;
    pos += static_cast<size_t>(n);
  }
  return pos;
}

std::u16string to_utf16(std::string_view text) {
  std::u16string out;
  for (char32_t cp : code_points(text)) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

std::string from_utf16(const std::u16string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, cp);
  }
  return out;
}

// ASCII text mapped byte by byte: for it, Unicode's case mappings and folding are the ASCII ones.
bool all_ascii(std::string_view text) { return ascii_run(text, 0) == text.size(); }

std::string ascii_mapped(std::string_view text, char from, char to) {
  std::string out(text);
  for (char& c : out)
    if (c >= from && c <= to) c = static_cast<char>(c ^ 0x20);
  return out;
}

// Runs an ICU transform of UTF-16 text with the usual retry when the first buffer is too small; the
// text unchanged if ICU fails.
template <class Transform>
std::string transform(std::string_view text, Transform fn) {
  const std::u16string src = to_utf16(text);
  const auto* from = reinterpret_cast<const UChar*>(src.data());
  const auto length = static_cast<int32_t>(src.size());
  std::u16string dst(src.size() * 3 + 4, u'\0');
  UErrorCode status = U_ZERO_ERROR;
  int32_t n = fn(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()), from, length, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    dst.assign(static_cast<size_t>(n), u'\0');
    status = U_ZERO_ERROR;
    n = fn(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()), from, length, &status);
  }
  if (U_FAILURE(status)) return std::string(text);
  dst.resize(static_cast<size_t>(n));
  return from_utf16(dst);
}

}  // namespace

bool valid_utf8(std::string_view bytes) { return valid_until(bytes, 0) == bytes.size(); }

std::string lossy_utf8(std::string_view bytes) {
  size_t good = valid_until(bytes, 0);
  if (good == bytes.size()) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 2);
  for (size_t pos = 0;;) {
    out.append(bytes.substr(pos, good - pos));
    if (good == bytes.size()) return out;
    char32_t cp;
    out += "\xEF\xBF\xBD";
    pos = good + static_cast<size_t>(-sequence_at(bytes, good, cp));
    good = valid_until(bytes, pos);
  }
}

std::string lossy_utf8(std::string&& bytes) {
  if (valid_until(bytes, 0) == bytes.size()) return std::move(bytes);
  return lossy_utf8(std::string_view(bytes));
}

std::optional<char32_t> next_code_point_beyond_ascii(std::string_view text, size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  char32_t cp;
  int n = sequence_at(text, pos, cp);
  if (n < 0) return std::nullopt;
  pos += static_cast<size_t>(n);
  return cp;
}

std::u32string code_points(std::string_view text) {
  std::u32string out;
  for (size_t pos = 0; pos < text.size();) {
    char32_t cp;
    int n = sequence_at(text, pos, cp);
    if (n < 0) {
      out.push_back(U'\uFFFD');
      pos += static_cast<size_t>(-n);
    } else {
      out.push_back(cp);
      pos += static_cast<size_t>(n);
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0xFFFD;
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0x10FFFF) {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out += "\xEF\xBF\xBD";
  }
}

std::string to_utf8(std::u32string_view cps) {
  std::string out;
  for (char32_t cp : cps) append_utf8(out, cp);
  return out;
}

std::string_view first_chars(std::string_view text, size_t n) {
  size_t pos = 0;
  for (size_t count = 0; count < n && pos < text.size(); ++count) {
    if (!next_code_point(text, pos)) ++pos;
  }
  return text.substr(0, pos);
}

bool is_white_space(char32_t cp) { return u_isUWhiteSpace(static_cast<UChar32>(cp)); }
bool is_alphabetic(char32_t cp) { return u_isUAlphabetic(static_cast<UChar32>(cp)); }
bool is_numeric(char32_t cp) {
  const auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_DECIMAL_DIGIT_NUMBER || t == U_LETTER_NUMBER || t == U_OTHER_NUMBER;
}
bool is_alphanumeric(char32_t cp) { return is_alphabetic(cp) || is_numeric(cp); }
bool is_control_or_format(char32_t cp) {
  // ASCII has controls and no format characters; most text is ASCII, and asking ICU costs a lookup.
  if (cp < 0x80) return cp < 0x20 || cp == 0x7F;
  const auto t = u_charType(static_cast<UChar32>(cp));
  return t == U_CONTROL_CHAR || t == U_FORMAT_CHAR;
}

namespace {

// U+180E between the Mongolian selectors is a format character (a vowel separator), not one of them.
bool is_variation_selector(char32_t cp) {
  return (cp >= 0xFE00 && cp <= 0xFE0F) || (cp >= 0xE0100 && cp <= 0xE01EF) || (cp >= 0x180B && cp <= 0x180D) ||
         cp == 0x180F;
}

bool is_pictograph(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_EXTENDED_PICTOGRAPHIC); }

// A zero-width joiner at i that joins two pictographs into one emoji: a skin tone or a selector may
// follow the first. Anywhere else it could only hide a seam in a word.
bool joins_pictographs(std::u32string_view cps, size_t i) {
  if (cps[i] != 0x200D || i == 0 || i + 1 >= cps.size() || !is_pictograph(cps[i + 1])) return false;
  size_t before = i - 1;
  while (before > 0 && (is_variation_selector(cps[before]) ||
                        u_hasBinaryProperty(static_cast<UChar32>(cps[before]), UCHAR_EMOJI_MODIFIER)))
    --before;
  return is_pictograph(cps[before]);
}

// Scripts whose spelling uses the zero-width joiners: between two of their letters a joiner may change the
// letters' shapes (Persian words, Indic conjuncts), and there it shows and hides nothing.
bool joiners_spell(UScriptCode script) {
  switch (script) {
    case USCRIPT_ARABIC:
    case USCRIPT_SYRIAC:
    case USCRIPT_NKO:
    case USCRIPT_MONGOLIAN:
    case USCRIPT_DEVANAGARI:
    case USCRIPT_BENGALI:
    case USCRIPT_GURMUKHI:
    case USCRIPT_GUJARATI:
    case USCRIPT_ORIYA:
    case USCRIPT_TAMIL:
    case USCRIPT_TELUGU:
    case USCRIPT_KANNADA:
    case USCRIPT_MALAYALAM:
    case USCRIPT_SINHALA: return true;
    default: return false;
  }
}

UScriptCode script_of(char32_t cp) {
  UErrorCode status = U_ZERO_ERROR;
  const UScriptCode script = uscript_getScript(static_cast<UChar32>(cp), &status);
  return U_SUCCESS(status) ? script : USCRIPT_INVALID_CODE;
}

// A joiner or non-joiner at i between two letters of one such script, where it changes their shapes:
// right after a virama (an Indic half form or conjunct), or a non-joiner between a letter that joins the
// next and one that joins the last (a Persian word). Elsewhere it changes nothing drawn and so could hide a
// seam. These are the places domain names allow joiners in. Marks (a virama, a vowel sign) may come
// between the letter before and the joiner.
bool joins_letters(std::u32string_view cps, size_t i) {
  if ((cps[i] != 0x200C && cps[i] != 0x200D) || i == 0 || i + 1 >= cps.size()) return false;
  size_t before = i - 1;
  while (before > 0 && u_charType(static_cast<UChar32>(cps[before])) == U_NON_SPACING_MARK) --before;
  const UScriptCode script = script_of(cps[i + 1]);
  if (!u_isalpha(static_cast<UChar32>(cps[before])) || !u_isalpha(static_cast<UChar32>(cps[i + 1])) ||
      !joiners_spell(script) || script_of(cps[before]) != script)
    return false;
  constexpr std::uint8_t kVirama = 9;  // the canonical combining class of viramas
  if (u_getCombiningClass(static_cast<UChar32>(cps[i - 1])) == kVirama) return true;
  const auto joining = [](char32_t cp) { return u_getIntPropertyValue(static_cast<UChar32>(cp), UCHAR_JOINING_TYPE); };
  const auto left = joining(cps[before]), right = joining(cps[i + 1]);
  return cps[i] == 0x200C && (left == U_JT_DUAL_JOINING || left == U_JT_LEFT_JOINING) &&
         (right == U_JT_DUAL_JOINING || right == U_JT_RIGHT_JOINING);
}

bool kept_in_lines(std::u32string_view cps, size_t i) {
  return cps[i] == U'\n' || cps[i] == U'\t' || (cps[i] == U'\r' && i + 1 < cps.size() && cps[i + 1] == U'\n');
}

}  // namespace

bool is_invisible(char32_t cp) {
  if (cp < 0x80) return cp < 0x20 || cp == 0x7F;  // only the controls, in ASCII
  const auto c = static_cast<UChar32>(cp);
  const auto t = u_charType(c);
  if (t == U_CONTROL_CHAR || t == U_FORMAT_CHAR || t == U_LINE_SEPARATOR || t == U_PARAGRAPH_SEPARATOR) return true;
  // Variation selectors only pick a glyph (text or emoji presentation) for the character before them.
  return !is_variation_selector(cp) && u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
}

namespace {

// Escapes raw (see escape_invisible) until the escaped text would pass max_bytes; returns the index of the
// first code point left out, or the count of code points when none is.
size_t escape_into(Escaped& out, std::string_view raw, Layout layout, size_t max_bytes) {
  const std::u32string cps = code_points(raw);
  // A selector draws nothing of its own: it stays only right after the visible character it styles, so a
  // run of them cannot carry hidden text.
  bool after_visible = false;
  for (size_t i = 0; i < cps.size(); ++i) {
    const char32_t cp = cps[i];
    const bool selector = is_variation_selector(cp);
    const bool shown = selector ? after_visible
                                : !is_invisible(cp) || joins_pictographs(cps, i) || joins_letters(cps, i);
    after_visible = shown && !selector;
    const size_t begin = out.text.size();
    if (shown || (layout == Layout::Lines && kept_in_lines(cps, i)) || (layout == Layout::Paragraphs && cp == U'\n')) {
      append_utf8(out.text, cp);
    } else {
      switch (cp) {
        case U'\t': out.text += "\\t"; break;
        case U'\r': out.text += "\\r"; break;
        case U'\n': out.text += "\\n"; break;
        case U'\0': out.text += "\\0"; break;
        default: {
          char hex[16];
          std::snprintf(hex, sizeof hex, "\\u{%x}", static_cast<unsigned>(cp));
          out.text += hex;
        }
      }
      out.escapes.emplace_back(begin, out.text.size());
    }
    if (out.text.size() > max_bytes) {
      out.text.resize(begin);
      if (!out.escapes.empty() && out.escapes.back().first == begin) out.escapes.pop_back();
      return i;
    }
  }
  return cps.size();
}

// The byte at which the code point of index n begins, counted as code_points decodes.
size_t byte_of_code_point(std::string_view raw, size_t n) {
  size_t pos = 0;
  for (size_t count = 0; count < n && pos < raw.size(); ++count) {
    char32_t cp;
    const int len = sequence_at(raw, pos, cp);
    pos += static_cast<size_t>(len < 0 ? -len : len);
  }
  return pos;
}

}  // namespace

Escaped escape_invisible(std::string_view raw, Layout layout) {
  Escaped out;
  out.text.reserve(raw.size());
  escape_into(out, raw, layout, std::string::npos);
  return out;
}

EscapedHead escape_invisible_head(std::string_view raw, size_t max_bytes, Layout layout) {
  // An escape is never shorter than what it stands for, so what fits lies in the first max_bytes; one
  // code point more decides how the last of them shows (a joiner, the carriage return of a CRLF).
  const std::string_view read = max_bytes >= raw.size() ? raw : cut_at_char_boundary(raw, max_bytes + kHeadLookahead);
  EscapedHead out;
  const size_t kept = escape_into(out.shown, read, layout, max_bytes);
  out.left_out = raw.size() - byte_of_code_point(read, kept);
  return out;
}

size_t shown_head_size(std::string_view raw, size_t max_bytes, Layout layout) {
  return raw.size() - escape_invisible_head(raw, max_bytes, layout).left_out;
}

std::string to_lower(std::string_view text) {
  if (all_ascii(text)) return ascii_mapped(text, 'A', 'Z');
  return transform(text, [](UChar* dst, int32_t cap, const UChar* src, int32_t n, UErrorCode* status) {
    return u_strToLower(dst, cap, src, n, "", status);
  });
}

std::string to_upper(std::string_view text) {
  if (all_ascii(text)) return ascii_mapped(text, 'a', 'z');
  return transform(text, [](UChar* dst, int32_t cap, const UChar* src, int32_t n, UErrorCode* status) {
    return u_strToUpper(dst, cap, src, n, "", status);
  });
}

std::string fold_case(std::string_view text) {
  if (all_ascii(text)) return ascii_mapped(text, 'A', 'Z');
  return transform(text, [](UChar* dst, int32_t cap, const UChar* src, int32_t n, UErrorCode* status) {
    return u_strFoldCase(dst, cap, src, n, U_FOLD_CASE_DEFAULT, status);
  });
}

std::string nfd(std::string_view text) {
  if (all_ascii(text)) return std::string(text);  // nothing in ASCII decomposes
  return transform(text, [](UChar* dst, int32_t cap, const UChar* src, int32_t n, UErrorCode* status) {
    const UNormalizer2* decompose = unorm2_getNFDInstance(status);
    return U_FAILURE(*status) ? 0 : unorm2_normalize(decompose, src, n, dst, cap, status);
  });
}

void append_lower(std::u32string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp);
    return;
  }
  UChar src[2] = {0, 0};
  int32_t len = 0;
  UBool error = false;
  U16_APPEND(src, len, 2, static_cast<UChar32>(cp), error);
  UChar dst[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(dst, 8, src, len, "", &status);
  if (error || U_FAILURE(status) || n > 8) {
    out.push_back(cp);
    return;
  }
  for (int32_t i = 0; i < n;) {
    UChar32 c;
    U16_NEXT(dst, i, n, c);
    out.push_back(static_cast<char32_t>(c));
  }
}

std::string_view trim(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t pos = start;
    auto cp = next_code_point(text, pos);
    if (!cp || !is_white_space(*cp)) break;
    start = pos;
  }
  size_t end = text.size();
  while (end > start) {
    size_t back = end - 1;
    while (back > start && (static_cast<unsigned char>(text[back]) & 0xC0) == 0x80) --back;
    size_t pos = back;
    auto cp = next_code_point(text, pos);
    if (!cp || pos != end || !is_white_space(*cp)) break;
    end = back;
  }
  return text.substr(start, end - start);
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::int64_t> whole_int64(std::string_view text) {
  std::int64_t n = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

std::string_view cut_at_char_boundary(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string left_out_note(size_t bytes) { return "\u2026 (" + std::to_string(bytes) + " more bytes not shown)"; }

std::string shown_name(std::string_view text, size_t max_bytes) {
  const std::string_view kept = cut_at_char_boundary(text, max_bytes);
  if (kept.size() == text.size()) return std::string(text);
  return std::string(kept) + left_out_note(text.size() - kept.size());
}

std::string one_line(std::string_view text, size_t max_chars) {
  const std::u32string cps = code_points(escape_invisible(text).text);
  if (cps.size() <= max_chars) return to_utf8(cps);
  if (max_chars == 0) return {};
  return to_utf8(std::u32string_view(cps).substr(0, max_chars - 1)) + "\u2026";
}

}  // namespace parvisel::text
