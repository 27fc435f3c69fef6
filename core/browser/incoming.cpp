#include "core/browser/incoming.hpp"

#include <algorithm>
#include <vector>

#include "core/util/text.hpp"

namespace parvisel::browser {

namespace {

// Enough of a message to read the method of an event, which the browser writes first.
constexpr std::size_t kDecideAt = 256;
constexpr std::string_view kEventStart = R"({"method":")";

struct Scan {
  std::string open;  // '{' and '[' not yet closed, outermost first
  bool in_string = false;
  bool in_key = false;
  std::size_t string_at = 0;  // where the open string's text begins
  std::size_t escape_at = std::string_view::npos;  // an escape begun in the open string and not finished
  std::size_t edge = 0;  // just after the last whole value or opened container: a place to cut
};

Scan scan(std::string_view text) {
  Scan s;
  std::vector<bool> wants_key;  // for each open container: an object whose next string is a key
  int escape_left = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (s.in_string) {
      if (escape_left > 0) {
        escape_left = (escape_left == 5 && c == 'u') ? 4 : escape_left == 5 ? 0 : escape_left - 1;
        if (escape_left == 0) s.escape_at = std::string_view::npos;
      } else if (c == '\\') {
        escape_left = 5;  // one letter, and four hex digits after a 'u'
        s.escape_at = i;
      } else if (c == '"') {
        s.in_string = false;
        if (!s.in_key) s.edge = i + 1;
      }
      continue;
    }
    switch (c) {
      case '"':
        s.in_string = true;
        s.in_key = !wants_key.empty() && wants_key.back();
        s.string_at = i + 1;
        break;
      case '{':
      case '[':
        s.open.push_back(c);
        wants_key.push_back(c == '{');
        s.edge = i + 1;
        break;
      case '}':
      case ']':
        if (s.open.empty()) return s;
        s.open.pop_back();
        wants_key.pop_back();
        s.edge = i + 1;
        break;
      case ',':
        if (!wants_key.empty()) wants_key.back() = s.open.back() == '{';
        s.edge = i;
        break;
      case ':':
        if (!wants_key.empty()) wants_key.back() = false;
        break;
      default: break;
    }
  }
  return s;
}

std::string closing(std::string_view open) {
  std::string out;
  for (auto it = open.rbegin(); it != open.rend(); ++it) out.push_back(*it == '{' ? '}' : ']');
  return out;
}

}  // namespace

std::optional<Json> parse_head(std::string_view head) {
  if (!head.starts_with('{')) return std::nullopt;
  const Scan whole = scan(head);
  std::string made;
  if (whole.in_string && !whole.in_key) {
    // The string value the head ends in keeps what arrived of it, never half a character or an escape.
    const bool in_escape = whole.escape_at != std::string_view::npos;
    const std::string_view text = head.substr(0, in_escape ? whole.escape_at : head.size());
    std::size_t end = whole.string_at;
    for (std::size_t at = end; text::next_code_point(text, at);) end = at;
    made = std::string(head.substr(0, end)) + '"' + closing(whole.open);
  } else {
    const std::string_view kept = head.substr(0, whole.edge);
    made = std::string(kept) + closing(scan(kept).open);
  }
  auto value = json::parse_strict(made);
  if (!value || !value->is_object()) return std::nullopt;
  return std::move(*value);
}

void Incoming::clear() {
  kept_.clear();
  size_ = 0;
  event_ = false;
  keep_ = Keep::Undecided;
}

void Incoming::decide() {
  keep_ = Keep::Whole;
  if (!kept_.starts_with(kEventStart)) return;  // an answer, or an event written another way: kept whole
  const std::size_t end = kept_.find('"', kEventStart.size());
  if (end == std::string::npos) return;
  event_ = true;
  if (handles_ != nullptr && !handles_(std::string_view(kept_).substr(kEventStart.size(), end - kEventStart.size()))) {
    keep_ = Keep::Nothing;
    kept_.clear();
  }
}

std::optional<Incoming::Message> Incoming::take(const ws::Frame& frame) {
  if (frame.kind != ws::Frame::Kind::Text && frame.kind != ws::Frame::Kind::Binary) return std::nullopt;
  if (frame.kind == ws::Frame::Kind::Binary && keep_ == Keep::Undecided) keep_ = Keep::Nothing;
  size_ += frame.data.size();
  if (keep_ == Keep::Head)
    kept_.append(frame.data, 0, std::min(frame.data.size(), kHead - std::min(kHead, kept_.size())));
  else if (keep_ != Keep::Nothing)
    kept_ += frame.data;
  if (keep_ == Keep::Undecided && (kept_.size() >= kDecideAt || !frame.more)) decide();
  if (keep_ == Keep::Whole && event_ && size_ > kWholeEvent) {
    keep_ = Keep::Head;
    kept_.resize(std::min(kept_.size(), kHead));
  }
  if (frame.more) return std::nullopt;

  const Keep keep = keep_;
  std::string text = std::move(kept_);
  clear();
  if (keep == Keep::Nothing) return std::nullopt;
  if (keep == Keep::Head) {
    auto value = parse_head(text);
    if (!value) return std::nullopt;
    return Message{std::move(*value), true};
  }
  auto value = json::parse_strict(text);
  if (!value || !value->is_object()) return std::nullopt;
  return Message{std::move(*value), false};
}

}  // namespace parvisel::browser
