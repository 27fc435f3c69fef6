#include "core/util/json.hpp"

#include <algorithm>
#include <limits>
#include <unordered_set>
#include <vector>

namespace parvisel::json {

namespace {

// Builds an ordered value while keeping one key set per open object, so a repeated key fails the parse
// (except in the objects the options name, where the last value stays).
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  explicit StrictBuilder(const StrictOptions& options) : options_(options) {}

  std::string error;

  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t&) override { return fail_with("binary values are not JSON"); }

  bool start_object(std::size_t) override {
    if (!put(Json::object())) return false;
    const bool last_wins = !options_.last_wins.empty() &&
                           std::ranges::find(options_.last_wins, pointers_.back()) != options_.last_wins.end();
    keys_.push_back({{}, last_wins});
    return true;
  }
  bool key(string_t& k) override {
    if (!keys_.back().keys.insert(k).second && !keys_.back().last_wins)
      return fail_with("the key \"" + k + "\" occurs twice");
    pending_key_ = std::move(k);
    return true;
  }
  bool end_object() override {
    keys_.pop_back();
    return close();
  }
  bool start_array(std::size_t) override { return put(Json::array()); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    return fail_with("not valid JSON at byte " + std::to_string(position));
  }

  Json take() { return std::move(root_); }

 private:
  struct KeySet {
    std::unordered_set<std::string> keys;
    bool last_wins = false;
  };

  bool fail_with(std::string message) {
    if (error.empty()) error = std::move(message);
    return false;
  }
  bool close() {
    stack_.pop_back();
    if (!pointers_.empty()) pointers_.pop_back();
    return true;
  }
  static std::string pointer_token(std::string_view raw) {
    std::string out;
    for (char c : raw) {
      if (c == '~')
        out += "~0";
      else if (c == '/')
        out += "~1";
      else
        out += c;
    }
    return out;
  }
  bool put(Json value) {
    const bool container = value.is_object() || value.is_array();
    Json* slot;
    std::string token;
    if (stack_.empty()) {
      root_ = std::move(value);
      slot = &root_;
    } else if (stack_.back()->is_object()) {
      slot = &(*stack_.back())[pending_key_];
      *slot = std::move(value);
      if (container && !options_.last_wins.empty()) token = pointer_token(pending_key_);
    } else {
      stack_.back()->push_back(std::move(value));
      slot = &stack_.back()->back();
      if (container && !options_.last_wins.empty()) token = std::to_string(stack_.back()->size() - 1);
    }
    if (container) {
      stack_.push_back(slot);
      // Pointers are only tracked when an option needs them, so plain parses stay cheap.
      if (!options_.last_wins.empty())
        pointers_.push_back(pointers_.empty() ? std::string() : pointers_.back() + "/" + token);
    }
    return true;
  }

  const StrictOptions& options_;
  Json root_;
  std::vector<Json*> stack_;
  std::vector<std::string> pointers_;
  std::vector<KeySet> keys_;
  std::string pending_key_;
};

}  // namespace

Result<Json> parse_strict(std::string_view text, const StrictOptions& options) {
  if (text.starts_with("\xEF\xBB\xBF")) return fail("not valid JSON: it starts with a byte-order mark");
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
