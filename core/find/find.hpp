#pragma once
// Find in chat: every word of a query must occur in a message, in any order, without regard to letter
// case, the common accents of Western European letters or curly apostrophes; hits come newest first
// with a short snippet around the first word. Pure functions; any thread (the window calls them on its
// own, on each key press).
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/chat/item.hpp"

namespace parvisel::find {

// One folded character and the byte offset of the character of the text it came from.
struct Folded {
  char32_t ch = 0;
  std::size_t at = 0;
  bool operator==(const Folded&) const = default;
};

struct Who {
  enum Kind { Me, Agent, Someone };
  Kind kind = Me;
  std::string name;  // for Someone
  bool operator==(const Who&) const = default;
};

struct Hit {
  std::size_t index = 0;            // position in the items searched
  std::optional<std::int64_t> seq;  // none for the owner's message still being sent
  Who who;
  std::string at;      // created_at as the service gave it; empty while being sent
  std::string before;  // up to 40 bytes before the match (whole characters), "…" first when cut
  std::string hit;     // the matched text as written
  std::string after;   // up to 60 bytes after it, "…" last when cut
};

// Lower-cased per code point (no context rules), then accents and curly apostrophes folded.
std::vector<Folded> fold(std::string_view text);
// The folded words of the query, split at Unicode white space.
std::vector<std::u32string> terms(std::string_view query);
// When every word of the query occurs in text: the byte range of the first word's first match.
std::optional<std::pair<std::size_t, std::size_t>> matches(std::string_view text, std::string_view query);

// The messages of items that match, newest first, at most limit (at least 1).
std::vector<Hit> search(const std::deque<chat::Item>& items, std::string_view query, std::size_t limit);
std::vector<Hit> search(const std::vector<chat::Item>& items, std::string_view query, std::size_t limit);

}  // namespace parvisel::find
