#include "core/util/json.hpp"

#include <charconv>
#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "core/util/decimal.hpp"

namespace parvisel::json {

namespace {

// Keys of a last-wins pointer, unescaped ("~1" is "/", "~0" is "~").
std::vector<std::string> pointer_tokens(std::string_view pointer) {
  std::vector<std::string> tokens;
  if (pointer.empty()) return tokens;
  std::string token;
  for (size_t i = 1; i <= pointer.size(); ++i) {
    if (i == pointer.size() || pointer[i] == '/') {
      tokens.push_back(std::move(token));
      token.clear();
    } else if (pointer[i] == '~' && i + 1 < pointer.size() && (pointer[i + 1] == '0' || pointer[i + 1] == '1')) {
      token += pointer[++i] == '0' ? '~' : '/';
    } else {
      token += pointer[i];
    }
  }
  return tokens;
}

// Builds an ordered value while keeping one key index per open object, so a repeated key fails the parse
// (except in the objects the options name, where the last value stays). Every step costs in proportion
// to the bytes it reads: nothing is copied per level, and an object's entries are gathered where they
// move cheaply and placed once when it closes (growing an ordered object copies its values whole).
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(const StrictOptions& options) : options_(options) {
    for (const auto& pointer : options.last_wins) last_wins_.push_back(pointer_tokens(pointer));
  }

  std::string error;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t& text) override {
    return put(Json(options_.float32 ? nearest_float(v, text) : v));
  }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool key(string_t& k) override {
    Frame& frame = frames_.back();
    auto [at, added] = frame.index.try_emplace(k, frame.entries.size());
    if (!added && !frame.last_wins) return fail_with("the key \"" + k + "\" occurs twice");
    if (added) frame.entries.emplace_back(std::move(k), Json());
    pending_ = at->second;
    return true;
  }
  bool end_object() override {
    Frame& frame = frames_.back();
    auto& object = frame.value->get_ref<Json::object_t&>();
    object.reserve(frame.entries.size());
    for (auto& [k, v] : frame.entries) object.emplace_back(std::move(k), std::move(v));
    frames_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override {
    frames_.pop_back();
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    return fail_with("not valid JSON at byte " + std::to_string(position));
  }

  Json take() { return std::move(root_); }

 private:
  struct Frame {
    Json* value = nullptr;
    std::vector<std::pair<std::string, Json>> entries;  // an object's entries until it closes
    std::map<std::string, size_t, std::less<>> index;   // key to entry; a tree, so no keys can collide
    bool last_wins = false;
    std::vector<size_t> matching;  // last-wins pointers whose leading keys lead to this container
  };

  bool fail_with(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }

  // The nearest 32-bit float to the number's text, read once: a double in between would round twice.
  static double nearest_float(double parsed, const string_t& text) {
    float f = 0;
    const auto [end, ec] = floating_from_chars(text.data(), text.data() + text.size(), f);
    if (ec == std::errc() && end == text.data() + text.size()) return f;
    // Out of range: the double already lies beyond the largest float or below half the smallest.
    return static_cast<float>(parsed);
  }

  // Where the next value goes: the root, the pending key's entry or the end of an array.
  Json* slot() {
    if (frames_.empty()) return &root_;
    Frame& frame = frames_.back();
    if (frame.value->is_object()) return &frame.entries[pending_].second;
    auto& array = frame.value->get_ref<Json::array_t&>();
    array.emplace_back();
    return &array.back();
  }

  bool put(Json value) {
    *slot() = std::move(value);
    return true;
  }

  bool open(Json container) {
    if (frames_.size() >= kMaxDepth)
      return fail_with("the JSON nests deeper than " + std::to_string(kMaxDepth) + " levels");
    Frame child;
    if (frames_.empty()) {
      for (size_t p = 0; p < last_wins_.size(); ++p) child.matching.push_back(p);
    } else if (const Frame& parent = frames_.back(); !parent.matching.empty()) {
      const size_t depth = frames_.size() - 1;
      const std::string name = parent.value->is_object() ? parent.entries[pending_].first
                                                         : std::to_string(parent.value->size());
      for (size_t p : parent.matching)
        if (last_wins_[p].size() > depth && last_wins_[p][depth] == name) child.matching.push_back(p);
    }
    const size_t depth = frames_.size();
    for (size_t p : child.matching) child.last_wins = child.last_wins || last_wins_[p].size() == depth;
    child.value = slot();
    *child.value = std::move(container);
    frames_.push_back(std::move(child));
    return true;
  }

  const StrictOptions& options_;
  std::vector<std::vector<std::string>> last_wins_;
  Json root_;
  std::vector<Frame> frames_;
  size_t pending_ = 0;  // the entry of the open object that the next value fills
};

// The four hex digits at `at` as a number; none when they are not all there.
std::optional<unsigned> hex4(std::string_view text, size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(text.data() + at, text.data() + at + 4, value, 16);
  if (ec != std::errc() || end != text.data() + at + 4) return std::nullopt;
  return value;
}

// The parser refuses an escaped half of a surrogate pair without its other half, which the grammar allows
// and a service cutting a text between the halves of an emoji writes. Each such escape becomes "\ufffd",
// as long as it, so a fault later in the text is reported at the same byte. None when there is none.
std::optional<std::string> lone_halves_replaced(std::string_view text) {
  std::optional<std::string> out;
  size_t at = text.find('\\');
  while (at != std::string_view::npos && at + 1 < text.size()) {
    size_t next = at + 2;  // past any other escape, so an escaped backslash never starts one
    const auto unit = text[at + 1] == 'u' ? hex4(text, at + 2) : std::nullopt;
    if (unit) {
      next = at + 6;
      const bool high = *unit >= 0xD800 && *unit <= 0xDBFF;
      const bool low = *unit >= 0xDC00 && *unit <= 0xDFFF;
      const auto after = text.substr(next).starts_with("\\u") ? hex4(text, next + 2) : std::nullopt;
      if (high && after && *after >= 0xDC00 && *after <= 0xDFFF) {
        next += 6;  // a whole pair
      } else if (high || low) {
        if (!out) out.emplace(text);
        out->replace(at + 2, 4, "fffd");
      }
    }
    at = text.find('\\', next);
  }
  return out;
}

}  // namespace

Result<Json> parse_strict(std::string_view text, const StrictOptions& options) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("not valid JSON: it starts with a byte-order mark");
  // The parser takes a NUL byte for the end of its input and would ignore whatever follows.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
    return fail("not valid JSON at byte " + std::to_string(nul + 1) + ": a NUL byte");
  const std::optional<std::string> replaced = lone_halves_replaced(text);
  if (replaced) text = *replaced;
  StrictBuilder builder(options);
  bool ok = false;
  try {
    ok = Json::sax_parse(text, &builder, nlohmann::detail::input_format_t::json, true, false);
  } catch (const std::exception&) {
    ok = false;
  }
  if (!ok) return fail(builder.error.empty() ? std::string("not valid JSON") : builder.error);
  return builder.take();
}

std::string dump(const Json& value, int indent) {
  try {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "null";
  }
}

bool is_integer(const Json& value) { return value.is_number_integer(); }

std::optional<std::int64_t> as_i64(const Json& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::optional<std::uint64_t> as_u64(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v < 0) return std::nullopt;
    return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

const Json* find(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

std::optional<std::string> string_at(const Json& object, std::string_view key) {
  const Json* v = find(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

const Json& at_or_null(const Json& object, std::string_view key) {
  static const Json null_value;
  const Json* v = find(object, key);
  return v != nullptr ? *v : null_value;
}

std::string text_at(const Json& object, std::string_view key) { return string_at(object, key).value_or(""); }

}  // namespace parvisel::json
