#pragma once
// One JSON home: values keep the insertion order of object keys; reading is strict, writing never throws.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/util/result.hpp"

namespace parvisel {

using Json = nlohmann::ordered_json;

namespace json {

// Containers nest at most this deep in a value the strict reader gives, so code that walks a value
// recursively (copies, comparisons, writers) stays within a thread's stack.
inline constexpr size_t kMaxDepth = 512;

// Exactly one JSON value with only JSON white space (space, tab, line feed, carriage return) around it.
// Refuses a byte-order mark, comments, trailing content, invalid UTF-8, a NUL byte anywhere, a key
// repeated in one object and containers nested deeper than kMaxDepth. An escaped half of a surrogate pair
// without its other half ("\ud800") reads as U+FFFD. Time and memory grow in proportion to the text's
// length. Integers keep their kind: those written with "-" (also "-0") are number_integer, others
// number_unsigned; an integer beyond 64 bits, or one written with a fraction or exponent, is number_float.
struct StrictOptions {
  // JSON pointers ("/seats", "/browser/allow") of objects in which a repeated key keeps its last value
  // instead of failing the parse.
  std::vector<std::string> last_wins;
  // Every number_float holds the 32-bit float nearest to its text (an infinity beyond the float range).
  bool float32 = false;
};
Result<Json> parse_strict(std::string_view text, const StrictOptions& options = {});

// Serialises without ever throwing: invalid UTF-8 in strings is replaced by U+FFFD.
// indent < 0: compact ("," and ":" with no spaces); otherwise one entry per line.
std::string dump(const Json& value, int indent = -1);

// A JSON integer (signed or unsigned kind), not a float.
bool is_integer(const Json& value);
// The value as a signed 64-bit integer when it is a JSON integer within range.
std::optional<std::int64_t> as_i64(const Json& value);
// The value as an unsigned 64-bit integer when it is a non-negative JSON integer.
std::optional<std::uint64_t> as_u64(const Json& value);

// Looks a key up in an object; nullptr when the value is not an object or lacks the key.
const Json* find(const Json& object, std::string_view key);
// The string at key, when there is one.
std::optional<std::string> string_at(const Json& object, std::string_view key);
// The value at key, or a null value when the object lacks it (or is no object).
const Json& at_or_null(const Json& object, std::string_view key);
// The string at key, or the empty text.
std::string text_at(const Json& object, std::string_view key);

}  // namespace json
}  // namespace parvisel
