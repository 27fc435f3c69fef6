/*
 * Walks the document once from front to back, each call to next cutting one token at pos_ and
 * moving past it. Names and raw text are views into the caller's buffer, so that buffer must
 * outlive the reader and whatever views were taken from it. The stack of open names makes end tags
 * match their start tags, and attributes are parsed only when asked for, out of the tag last read.
 * References stay as written until the unescaping functions at the end replace them.
 */
#include "core/docs/xml_reader.hpp"

#include <charconv>

#include "core/docs/gathered.hpp"
#include "core/util/text.hpp"

namespace parvisel::docs::xml {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool starts_name(char c) {
  return c != '<' && c != '>' && c != '/' && c != '=' && c != '"' && c != '\'' && c != '!' && c != '?' && !is_space(c);
}

}  // namespace

// Cuts at the first colon only: "w:p" gives "p", "a:b:c" gives "b:c", and a name without a colon
// comes back whole.
std::string_view local_part(std::string_view qualified) {
  size_t colon = qualified.find(':');
  return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

Reader::Reader(std::string_view doc) : doc_(doc) {
  if (doc_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

std::string_view Reader::local_name() const { return local_part(name_); }

Token Reader::fail() {
  // The flag is checked first in next, so once markup is malformed every later call returns error
  // too.
  failed_ = true;
  return Token::error;
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): one branch per kind of markup
Token Reader::next() {
  if (failed_) return Token::error;
  // Running out of input is done even while open_ still holds names, so a truncated document is
  // not an error if it breaks off between tokens.
  if (pos_ >= doc_.size()) return Token::done;
  std::string_view rest = doc_.substr(pos_);

  if (rest[0] != '<') {
    size_t lt = rest.find('<');
    raw_ = rest.substr(0, lt);
    pos_ += raw_.size();
    return Token::text;
  }

  // The search starts at from, behind the opening marker, so that "<!-->" is not taken as a
  // comment closed by its own dashes.
  auto skip_past = [&](std::string_view closing, size_t from, Token token) {
    size_t at = rest.find(closing, from);
    if (at == std::string_view::npos) return fail();
    raw_ = rest.substr(from, at - from);
    pos_ += at + closing.size();
    return token;
  };
  if (rest.starts_with("<?")) return skip_past("?>", 2, Token::other);
  if (rest.starts_with("<!--")) return skip_past("-->", 4, Token::other);
  if (rest.starts_with("<![CDATA[")) return skip_past("]]>", 9, Token::cdata);
  // Must come after the comment and CDATA tests, since both of those also begin with "<!".
  if (rest.starts_with("<!")) {
    // Document type: up to the '>' outside quotes and outside an internal subset.
    char quote = 0;
    int depth = 0;
    for (size_t i = 2; i < rest.size(); ++i) {
      char c = rest[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        // In <!DOCTYPE a [<!ELEMENT b ANY>]> the first '>' is met at depth 1 and passed over; the
        // last one, back at depth 0, ends the token.
        ++depth;
      } else if (c == ']') {
        if (depth > 0) --depth;
      } else if (c == '>' && depth == 0) {
        pos_ += i + 1;
        return Token::other;
      }
    }
    return fail();
  }

  if (rest.starts_with("</")) {
    size_t gt = rest.find('>', 2);
    if (gt == std::string_view::npos) return fail();
    std::string_view inner = rest.substr(2, gt - 2);
    size_t end = 0;
    while (end < inner.size() && !is_space(inner[end])) ++end;
    name_ = inner.substr(0, end);
    for (size_t i = end; i < inner.size(); ++i)
      if (!is_space(inner[i])) return fail();
    // The full name with its prefix must equal the innermost open one, so <a><b></a> fails at
    // "</a>".
    if (name_.empty() || open_.empty() || open_.back() != name_) return fail();
    open_.pop_back();
    pos_ += gt + 1;
    return Token::end;
  }

  if (rest.size() < 2 || !starts_name(rest[1])) return fail();
  char quote = 0;
  size_t gt = std::string_view::npos;
  // Finds the '>' that closes the tag, ignoring those inside quoted values, as in <a t="x>y">. A
  // '<' is malformed only outside quotes.
  for (size_t i = 1; i < rest.size(); ++i) {
    char c = rest[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '<') {
      return fail();
    } else if (c == '>') {
      gt = i;
      break;
    }
  }
  if (gt == std::string_view::npos) return fail();
  const bool empty = rest[gt - 1] == '/' && gt >= 2;
  // For "<a/>" gt is 3 and empty is true, so inner is the single character "a"; for "<a>" gt is 2
  // and inner is again "a".
  std::string_view inner = rest.substr(1, gt - 1 - (empty ? 1 : 0));
  size_t end = 0;
  while (end < inner.size() && !is_space(inner[end]) && inner[end] != '/') ++end;
  name_ = inner.substr(0, end);
  if (end < inner.size() && !is_space(inner[end])) return fail();  // "<a/b>"
  raw_ = inner.substr(end);
  pos_ += gt + 1;
  if (empty) return Token::empty;
  // Empty-element tags have returned already, as no end tag will come to pop them.
  open_.push_back(name_);
  return Token::start;
}

// Scans name="value" pairs in order and returns the first whose local part matches, whatever its
// prefix. Malformed text ends the search with none, though a match before it is still found.
std::optional<std::string> Reader::attribute(std::string_view local) const {
  std::string_view s = raw_;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size()) break;
    size_t name_start = i;
    while (i < s.size() && s[i] != '=' && !is_space(s[i])) ++i;
    std::string_view name = s.substr(name_start, i - name_start);
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size() || s[i] != '=') return std::nullopt;
    ++i;
    while (i < s.size() && is_space(s[i])) ++i;
    if (i >= s.size() || (s[i] != '"' && s[i] != '\'')) return std::nullopt;
    char quote = s[i++];
    size_t close = s.find(quote, i);
    if (close == std::string_view::npos) return std::nullopt;
    std::string_view value = s.substr(i, close - i);
    i = close + 1;
    if (local_part(name) == local) {
      auto decoded = unescape(value);
      return decoded ? std::move(*decoded) : std::string(value);
    }
  }
  return std::nullopt;
}

std::optional<std::string> unescape(std::string_view raw) {
  std::string out;
  if (!append_unescaped(out, raw)) return std::nullopt;
  return out;
}

bool append_unescaped(std::string& out, std::string_view raw, size_t limit) {
  const size_t before = out.size();
  auto put = [&](std::string_view part) { append_within(out, part, limit); };
  auto refuse = [&] {
    // Drops the pieces already appended before the bad reference was reached, so a caller never
    // sees half a node.
    out.resize(before);
    return false;
  };
  size_t i = 0;
  while (i < raw.size()) {
    size_t amp = raw.find('&', i);
    if (amp == std::string_view::npos) {
      put(raw.substr(i));
      break;
    }
    put(raw.substr(i, amp - i));
    size_t semi = raw.find(';', amp + 1);
    if (semi == std::string_view::npos) return refuse();
    std::string_view ref = raw.substr(amp + 1, semi - amp - 1);
    if (ref == "lt") {
      put("<");
    } else if (ref == "gt") {
      put(">");
    } else if (ref == "amp") {
      put("&");
    } else if (ref == "apos") {
      put("'");
    } else if (ref == "quot") {
      put("\"");
    } else if (ref.size() >= 2 && ref[0] == '#') {
      // "&#x41;" leaves digits "41" in base 16, giving 65, the same "A" as "&#65;". Only a
      // lower-case x selects hex.
      const bool hex = ref[1] == 'x';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      uint32_t cp = 0;
      auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
      // The end check refuses trailing characters, as in "&#65z;", where parsing stops at the z;
      // ec catches overflow.
      if (digits.empty() || ec != std::errc{} || end != digits.data() + digits.size()) return refuse();
      // Zero, surrogates and values past the last Unicode code point are refused before UTF-8 is
      // built from them.
      if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return refuse();
      std::string utf8;
      text::append_utf8(utf8, static_cast<char32_t>(cp));
      put(utf8);
    } else {
      return refuse();
    }
    i = semi + 1;
  }
  return true;
}

}  // namespace parvisel::docs::xml
