#include "core/find/find.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <set>
#include <unordered_map>

#include "core/handed/handed.hpp"
#include "core/util/text.hpp"

namespace parvisel::find {

namespace {

constexpr std::size_t kBeforeBytes = 40;
constexpr std::size_t kAfterBytes = 60;
constexpr std::string_view kEllipsis = "…";

// The accent and apostrophe table, applied after lower-casing.
char32_t fold_char(char32_t c) {
  if (c < 0xE0) return c;
  if (c <= 0xE5) return U'a';
  if (c == 0xE7) return U'c';
  if (c >= 0xE8 && c <= 0xEB) return U'e';
  if (c >= 0xEC && c <= 0xEF) return U'i';
  if (c == 0xF1) return U'n';
  if ((c >= 0xF2 && c <= 0xF6) || c == 0xF8) return U'o';
  if (c >= 0xF9 && c <= 0xFC) return U'u';
  if (c == 0xFD || c == 0xFF) return U'y';
  if (c == 0x2018 || c == 0x2019) return U'\'';
  return c;
}

// Eight ASCII characters at once: each byte's high bit marks where a test holds.
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHigh = kOnes * 0x80;

std::uint64_t lower_word(std::uint64_t x) {
  const std::uint64_t upper = (x + kOnes * (0x80 - 'A')) & ~(x + kOnes * (0x80 - 'Z' - 1)) & kHigh;
  return x | (upper >> 2);
}

char lower_ascii(char c) {
  const auto b = static_cast<unsigned char>(c);
  return static_cast<char>(b + (static_cast<unsigned char>(b - 'A') < 26 ? 'a' - 'A' : 0));
}

bool ascii_space(unsigned char b) { return (b == ' ') | (static_cast<unsigned char>(b - '\t') < 5); }

bool is_ascii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// Folds text into chars, each with the byte offset of its source character in at.
void fold_into(std::string_view text, std::u32string& chars, std::vector<std::size_t>& at) {
  chars.clear();
  at.clear();
  std::u32string lower;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      chars.push_back(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
      at.push_back(start);
      ++pos;
      continue;
    }
    char32_t cp = 0xFFFD;
    if (auto decoded = text::next_code_point(text, pos))
      cp = *decoded;
    else
      pos = start + 1;
    if (cp < 0xC0) {
      chars.push_back(cp);
      at.push_back(start);
      continue;
    }
    lower.clear();
    text::append_lower(lower, cp);
    for (char32_t c : lower) {
      chars.push_back(fold_char(c));
      at.push_back(start);
    }
  }
}

// One code point above ASCII as the search sees it: white space, or its folded form as UTF-8 (at most
// three code points of three bytes each).
struct Fold {
  bool known = false;
  bool space = false;
  std::uint8_t size = 0;
  char bytes[9] = {};
};

Fold fold_worked_out(char32_t cp) {
  Fold f;
  f.known = true;
  f.space = text::is_white_space(cp);
  std::u32string lower;
  if (cp < 0xC0)
    lower.push_back(cp);
  else
    text::append_lower(lower, cp);
  std::string bytes;
  for (char32_t c : lower) text::append_utf8(bytes, fold_char(c));
  f.size = static_cast<std::uint8_t>(std::min<std::size_t>(bytes.size(), sizeof f.bytes));
  std::copy_n(bytes.data(), f.size, f.bytes);
  return f;
}

// Worked out once per thread: a table for the two-byte code points (the accented Latin letters and
// their neighbours), a map for the rest.
const Fold& fold_of(char32_t cp) {
  thread_local std::vector<Fold> near(0x800);
  thread_local std::unordered_map<char32_t, Fold> far;
  if (cp < near.size()) {
    Fold& f = near[cp];
    if (!f.known) f = fold_worked_out(cp);
    return f;
  }
  auto [it, added] = far.try_emplace(cp);
  if (added) it->second = fold_worked_out(cp);
  return it->second;
}

// The folded form of the text as UTF-8, without the offsets: enough to tell whether every word occurs,
// which most messages of a search do not pass. White space is left as it is (a word never holds any, so
// it cannot match across it). buf is reused from one message to the next; the result lies in it.
std::string_view fold_quick(std::string_view text, std::string& buf) {
  // One code point of at most 4 bytes folds to at most 3 code points of at most 3 bytes each.
  const std::size_t need = text.size() * 3 + 8;
  if (buf.size() < need) buf.resize(need);
  char* out = buf.data();
  const char* src = text.data();
  const std::size_t n = text.size();
  std::size_t len = 0;
  std::size_t pos = 0;
  while (pos < n) {
    // Eight bytes at a time while they are ASCII.
    if constexpr (std::endian::native == std::endian::little) {
      while (pos + 8 <= n) {
        std::uint64_t x;
        std::memcpy(&x, src + pos, 8);
        if ((x & kHigh) != 0) break;
        x = lower_word(x);
        std::memcpy(out + len, &x, 8);
        len += 8;
        pos += 8;
      }
    }
    while (pos < n && static_cast<unsigned char>(src[pos]) < 0x80) out[len++] = lower_ascii(src[pos++]);
    if (pos >= n) break;
    const std::size_t start = pos;
    char32_t cp = 0xFFFD;
    if (auto decoded = text::next_code_point(text, pos))
      cp = *decoded;
    else
      pos = start + 1;
    const Fold& f = fold_of(cp);
    if (f.space) {
      out[len++] = ' ';
      continue;
    }
    for (std::uint8_t k = 0; k < f.size; ++k) out[len++] = f.bytes[k];
  }
  return std::string_view(out, len);
}

// The words without repeats, the first kept in its place: a pasted query of one word said thousands of
// times costs one search per message, not thousands.
std::vector<std::u32string> distinct(std::vector<std::u32string> words) {
  std::set<std::u32string> seen;
  std::erase_if(words, [&](const std::u32string& w) { return !seen.insert(w).second; });
  return words;
}

// The query's words, folded once, and buffers reused from one message to the next.
class Matcher {
 public:
  explicit Matcher(std::string_view query) : terms_(distinct(terms(query))) {
    for (const std::u32string& t : terms_) {
      std::string bytes;
      for (char32_t c : t) text::append_utf8(bytes, c);
      utf8_.push_back(std::move(bytes));
      std::optional<std::string> narrow(std::in_place);
      for (char32_t c : t) {
        if (c >= 0x80) {
          narrow.reset();
          break;
        }
        narrow->push_back(static_cast<char>(c));
      }
      narrow_.push_back(std::move(narrow));
    }
  }

  bool empty() const { return terms_.empty(); }

  // Whether every word occurs in the searchable form of raw (UTF-8 matches byte for byte).
  bool all_in(std::string_view raw) {
    const std::string_view folded = fold_quick(raw, folded_);
    for (const std::string& t : utf8_)
      if (folded.find(t) == std::string_view::npos) return false;
    return true;
  }

  std::optional<std::pair<std::size_t, std::size_t>> in(std::string_view text) {
    if (terms_.empty()) return std::nullopt;
    if (is_ascii(text)) return in_ascii(text);
    fold_into(text, chars_, at_);
    const std::u32string_view folded(chars_);
    std::size_t first = 0;
    for (std::size_t i = 0; i < terms_.size(); ++i) {
      const std::size_t p = folded.find(terms_[i]);
      if (p == std::u32string_view::npos) return std::nullopt;
      if (i == 0) first = p;
    }
    const std::size_t start = at_[first];
    // The end is the next source character: a character that folds to several never ends up half in.
    std::size_t next = first + terms_[0].size();
    const std::size_t last_source = at_[next - 1];
    while (next < at_.size() && at_[next] == last_source) ++next;
    const std::size_t end = next < at_.size() ? at_[next] : text.size();
    return std::pair{start, end};
  }

 private:
  // Folding an ASCII text is lower-casing it, byte for byte.
  std::optional<std::pair<std::size_t, std::size_t>> in_ascii(std::string_view text) {
    lower_.resize(text.size());
    std::transform(text.begin(), text.end(), lower_.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; });
    std::size_t first = 0;
    for (std::size_t i = 0; i < narrow_.size(); ++i) {
      if (!narrow_[i]) return std::nullopt;
      const std::size_t p = std::string_view(lower_).find(*narrow_[i]);
      if (p == std::string_view::npos) return std::nullopt;
      if (i == 0) first = p;
    }
    return std::pair{first, first + narrow_[0]->size()};
  }

  std::vector<std::u32string> terms_;
  std::vector<std::optional<std::string>> narrow_;
  std::vector<std::string> utf8_;
  std::string folded_;
  std::string lower_;
  std::u32string chars_;
  std::vector<std::size_t> at_;
};

// The text split at Unicode white space and joined again with single spaces.
void single_spaced(std::string_view text, std::string& out) {
  out.clear();
  bool gap = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const auto b = static_cast<unsigned char>(text[pos]);
    bool space;
    if (b < 0x80) {
      space = ascii_space(b);
      ++pos;
    } else {
      auto cp = text::next_code_point(text, pos);
      if (!cp) pos = start + 1;
      space = cp && text::is_white_space(*cp);
    }
    if (space) {
      gap = true;
      continue;
    }
    if (gap && !out.empty()) out.push_back(' ');
    gap = false;
    out.append(text, start, pos - start);
  }
}

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

Hit snippet(std::string_view text, std::size_t start, std::size_t end) {
  std::size_t from = 0;
  if (start > kBeforeBytes) {
    from = start - kBeforeBytes;
    while (from > 0 && continuation(text[from])) --from;
  }
  std::size_t to = std::min(end + kAfterBytes, text.size());
  while (to < text.size() && continuation(text[to])) ++to;
  Hit hit;
  if (from > 0) hit.before = kEllipsis;
  hit.before.append(text.substr(from, start - from));
  hit.hit = std::string(text.substr(start, end - start));
  hit.after = std::string(text.substr(end, to - end));
  if (to < text.size()) hit.after.append(kEllipsis);
  return hit;
}

// Only the agent's and the owner's own kinds are told by kind; an unknown kind is never the owner's.
Who who_wrote(const plane::Msg& m) {
  if (m.kind == "instance") return {Who::Agent, {}};
  if (m.kind == "person") return {Who::Me, {}};
  return {Who::Someone, m.from.empty() ? "someone" : m.from};
}

template <class Items>
std::vector<Hit> search_in(const Items& items, std::string_view query, std::size_t limit) {
  std::vector<Hit> hits;
  Matcher matcher(query);
  if (matcher.empty()) return hits;
  limit = std::max<std::size_t>(limit, 1);
  std::string text;
  for (std::size_t i = items.size(); i-- > 0;) {
    const chat::Item& item = items[i];
    const auto* message = item.template as<chat::Item::Message>();
    const auto* mine = item.template as<chat::Item::Mine>();
    if (!message && !mine) continue;
    const std::string shown = handed::shown(message ? message->msg.body : mine->text);
    if (!matcher.all_in(shown)) continue;
    single_spaced(shown, text);
    const auto range = matcher.in(text);
    if (!range) continue;
    Hit hit = snippet(text, range->first, range->second);
    hit.index = i;
    if (message) {
      hit.who = who_wrote(message->msg);
      hit.seq = message->msg.seq;
      hit.at = message->msg.created_at;
    }
    hits.push_back(std::move(hit));
    if (hits.size() >= limit) break;
  }
  return hits;
}

}  // namespace

std::vector<Folded> fold(std::string_view text) {
  std::u32string chars;
  std::vector<std::size_t> at;
  fold_into(text, chars, at);
  std::vector<Folded> out;
  out.reserve(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) out.push_back({chars[i], at[i]});
  return out;
}

std::vector<std::u32string> terms(std::string_view query) {
  std::string spaced;
  single_spaced(query, spaced);
  std::vector<std::u32string> out;
  std::u32string chars;
  std::vector<std::size_t> at;
  std::size_t pos = 0;
  while (pos < spaced.size()) {
    std::size_t space = spaced.find(' ', pos);
    if (space == std::string::npos) space = spaced.size();
    fold_into(std::string_view(spaced).substr(pos, space - pos), chars, at);
    out.push_back(chars);
    pos = space + 1;
  }
  return out;
}

std::optional<std::pair<std::size_t, std::size_t>> matches(std::string_view text, std::string_view query) {
  Matcher matcher(query);
  return matcher.in(text);
}

std::vector<Hit> search(const std::deque<chat::Item>& items, std::string_view query, std::size_t limit) {
  return search_in(items, query, limit);
}

std::vector<Hit> search(const std::vector<chat::Item>& items, std::string_view query, std::size_t limit) {
  return search_in(items, query, limit);
}

}  // namespace parvisel::find
