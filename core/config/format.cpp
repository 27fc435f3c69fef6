// The text of config.json: the exact layout written and the strict rules read.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "core/config/config.hpp"
#include "core/util/json.hpp"
#include "core/util/text.hpp"

namespace parvisel::config {

namespace {

// The shortest decimal that reads back as f (the reader takes the nearest float to the text).
std::string float_text(float f) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, f);
  std::string out(buf, r.ptr);
  // to_chars writes 1.0f as "1", which would read back as a whole number, so ".0" is added. "0.5"
  // and "1e+20" already show by their point or exponent that they are floats and stay as they are.
  // The value must be finite: "inf" would get the suffix too.
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

void indent(std::string& out, int depth) { out.append(static_cast<size_t>(depth) * 2, ' '); }

// Two-space layout; floats (which only come from 32-bit fields) are written as 32-bit values.
void emit(std::string& out, const Json& v, int depth) {
  if (v.is_object() || v.is_array()) {
    const bool object = v.is_object();
    // Handled before the loop layout, so an empty container stays on one line as {} or [] instead
    // of being split by a line break.
    if (v.empty()) {
      out += object ? "{}" : "[]";
      return;
    }
    out += object ? "{\n" : "[\n";
    // Counts the entries still to come, as JSON allows no comma after the last one: of two entries
    // the first brings left to 1 and gets ",\n", the second brings it to 0 and gets "\n".
    size_t left = v.size();
    for (auto it = v.begin(); it != v.end(); ++it) {
      indent(out, depth + 1);
      if (object) {
        // The key is dumped as a JSON string, so quotes, backslashes or control characters in a
        // map key come out escaped.
        out += json::dump(Json(it.key()));
        out += ": ";
      }
      emit(out, it.value(), depth + 1);
      out += --left > 0 ? ",\n" : "\n";
    }
    indent(out, depth);
    out += object ? '}' : ']';
  } else if (v.is_number_float()) {
    // Narrowing back to 32 bits keeps the text short: 0.1f held as a double is
    // 0.10000000149011612, and as a float it is written as 0.1.
    out += float_text(static_cast<float>(v.get<double>()));
  } else {
    out += json::dump(v);
  }
}

Json string_map(const std::map<std::string, std::string>& map) {
  // Starts as an object, not null, so an empty map is written as {} and read_string_map, which
  // refuses null, takes it back.
  Json out = Json::object();
  for (const auto& [k, v] : map) out[k] = v;
  return out;
}

// Each key set here needs its branch in read_entry or read_browser: a key without one is skipped
// on load without an error, and its setting falls back to the default. Unset optionals are written
// as null, which their readers turn back into unset.
Json to_json(const Config& c) {
  Json roots = Json::array();
  // word() gives back a mode word that from_word did not know exactly as it was read, so saving
  // does not turn it into "read".
  for (const auto& r : c.roots) roots.push_back(Json{{"name", r.name}, {"path", r.path}, {"mode", r.mode.word()}});

  // Infinite or NaN numbers have no JSON form; writing them would make the whole file unreadable.
  Json window = nullptr;
  // All four numbers or none: a single NaN makes the whole window null, because read_window
  // refuses an array with a null in it.
  if (c.window && std::ranges::all_of(*c.window, [](float f) { return std::isfinite(f); })) {
    window = Json::array();
    for (float f : *c.window) window.push_back(static_cast<double>(f));
  }
  // Zoom has no unset form, and read_float refuses null, so a number that is not finite is written
  // as 0.0.
  const double zoom = std::isfinite(c.zoom) ? static_cast<double>(c.zoom) : 0.0;

  const BrowserCfg& b = c.browser;
  Json browser = Json::object();
  browser["enabled"] = b.enabled;
  browser["path"] = b.path;
  browser["headless"] = b.headless;
  browser["sites"] = b.sites;
  browser["args"] = b.args;
  browser["allow"] = string_map(b.allow);
  browser["point_secs"] = b.point_secs;

  Json j = Json::object();
  j["key"] = c.key;
  j["refresh_token"] = c.refresh_token;
  j["key_expires_at"] = c.key_expires_at;
  j["account_email"] = c.account_email;
  j["id_base"] = c.id_base;
  j["instance_id"] = c.instance_id ? Json(*c.instance_id) : Json(nullptr);
  j["agent_name"] = c.agent_name;
  j["name"] = c.name;
  j["roots"] = std::move(roots);
  j["thread_id"] = c.thread_id ? Json(*c.thread_id) : Json(nullptr);
  j["theme"] = c.theme;
  j["window"] = std::move(window);
  j["layout"] = c.layout;
  j["zoom"] = zoom;
  j["browser_source"] = c.browser_source;
  j["web_answers"] = c.web_answers ? Json(*c.web_answers) : Json(nullptr);
  j["browser"] = std::move(browser);
  j["seats"] = string_map(c.seats);
  return j;
}

// Reading: each helper checks one value's type and names the key in its message.

std::string where(std::string_view key) { return "\"" + std::string(key) + "\""; }

Result<std::string> read_string(const Json& v, std::string_view key) {
  if (!v.is_string()) return fail(where(key) + " must be a string");
  return v.get<std::string>();
}

Result<bool> read_bool(const Json& v, std::string_view key) {
  if (!v.is_boolean()) return fail(where(key) + " must be true or false");
  return v.get<bool>();
}

Result<std::int64_t> read_i64(const Json& v, std::string_view key) {
  auto n = json::as_i64(v);
  if (!n) return fail(where(key) + " must be a whole number within the signed 64-bit range");
  return *n;
}

Result<std::optional<std::int64_t>> read_optional_i64(const Json& v, std::string_view key) {
  // Null means unset and has to be caught here, since read_i64 takes only whole numbers.
  if (v.is_null()) return std::optional<std::int64_t>();
  auto n = PARVISEL_TRY(read_i64(v, key));
  return std::optional<std::int64_t>(n);
}

// Whole numbers convert with one rounding; other numbers were rounded to a float by the JSON reader.
Result<float> read_float(const Json& v, std::string_view key) {
  // Tested before the signed case, because a whole number above 9223372036854775807 fits only the
  // unsigned type.
  if (v.is_number_unsigned()) return static_cast<float>(v.get<std::uint64_t>());
  if (v.is_number_integer()) return static_cast<float>(v.get<std::int64_t>());
  if (!v.is_number_float()) return fail(where(key) + " must be a number");
  const auto f = static_cast<float>(v.get<double>());
  // The writer could not write an infinite value back.
  if (!std::isfinite(f)) return fail(where(key) + " is beyond the range of the setting");
  return f;
}

Result<std::map<std::string, std::string>> read_string_map(const Json& v, std::string_view key) {
  if (!v.is_object()) return fail(where(key) + " must be an object of strings");
  std::map<std::string, std::string> out;
  for (auto it = v.begin(); it != v.end(); ++it) {
    // One value that is not a string refuses the whole map, so no entry is dropped silently.
    if (!it.value().is_string()) return fail(where(key) + " must be an object of strings");
    out[it.key()] = it.value().get<std::string>();
  }
  return out;
}

Result<std::vector<std::string>> read_strings(const Json& v, std::string_view key) {
  if (!v.is_array()) return fail(where(key) + " must be an array of strings");
  std::vector<std::string> out;
  for (const auto& e : v) {
    if (!e.is_string()) return fail(where(key) + " must be an array of strings");
    out.push_back(e.get<std::string>());
  }
  return out;
}

Result<std::optional<std::array<float, 4>>> read_window(const Json& v) {
  if (v.is_null()) return std::optional<std::array<float, 4>>();
  // The exact size is checked first, so the loop below can index four elements; a shorter array
  // would be read past its end.
  if (!v.is_array() || v.size() != 4) return fail("\"window\" must be null or an array of four numbers");
  std::array<float, 4> out{};
  for (size_t i = 0; i < 4; ++i) {
    auto f = PARVISEL_TRY(read_float(v[i], "window"));
    out[i] = f;
  }
  return std::optional<std::array<float, 4>>(out);
}

Result<Root> read_root(const Json& v) {
  if (!v.is_object()) return fail("each of \"roots\" must be an object");
  Root root;
  bool has_name = false, has_path = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    // Skipped before the type check, so an unknown key in a share may hold a value of any type
    // without failing the load.
    if (k != "name" && k != "path" && k != "mode") continue;
    auto s = PARVISEL_TRY(read_string(it.value(), k));
    // Any string is accepted as a mode; from_word keeps an unknown one, which then counts as Read.
    // Without a "mode" key the share keeps the default, also Read.
    if (k == "mode")
      root.mode = StoredMode::from_word(s);
    else
      (k == "name" ? root.name : root.path) = std::move(s);
    // These flags record that the key was there, not what it held: "name": "" passes, while a
    // share without "name" is refused below.
    has_name = has_name || k == "name";
    has_path = has_path || k == "path";
  }
  if (!has_name) return fail("a shared folder has no \"name\"");
  if (!has_path) return fail("a shared folder has no \"path\"");
  return root;
}

Result<std::vector<Root>> read_roots(const Json& v) {
  if (!v.is_array()) return fail("\"roots\" must be an array");
  std::vector<Root> out;
  for (const auto& e : v) {
    auto r = PARVISEL_TRY(read_root(e));
    out.push_back(std::move(r));
  }
  return out;
}

// Stores a checked value, or passes the failure on.
template <class T, class U>
Status put(Result<U> value, T& into) {
  // On failure the target is left untouched and only the message travels on, the Result's value
  // type being dropped.
  if (!value) return fail(value.error());
  // T and U may differ as long as one assigns to the other: a plain bool goes into the optional
  // c.web_answers this way.
  into = std::move(*value);
  return {};
}

Result<BrowserCfg> read_browser(const Json& v) {
  if (!v.is_object()) return fail("\"browser\" must be an object");
  // Starts from the defaults, so a key absent from the object keeps its default value.
  BrowserCfg b;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    const Json& e = it.value();
    // A fresh Status means success, so an unknown key, which matches no branch, passes the check
    // at the end of the loop.
    Status s;
    if (k == "enabled") {
      s = put(read_bool(e, k), b.enabled);
    } else if (k == "path") {
      s = put(read_string(e, k), b.path);
    } else if (k == "headless") {
      s = put(read_bool(e, k), b.headless);
    } else if (k == "sites") {
      s = put(read_strings(e, k), b.sites);
    } else if (k == "args") {
      s = put(read_strings(e, k), b.args);
    } else if (k == "allow") {
      s = put(read_string_map(e, k), b.allow);
    } else if (k == "point_secs") {
      auto n = json::as_u64(e);
      // The bound comes before the cast, which would wrap: 4294967296 would be stored as 0.
      if (!n || *n > std::numeric_limits<std::uint32_t>::max())
        return fail("\"point_secs\" must be a whole number from 0 to 4294967295");
      b.point_secs = static_cast<std::uint32_t>(*n);
    }
    if (!s) return fail(s.error());
  }
  return b;
}

// Called once for each key present in the file. A key that is absent never gets here, so its field
// keeps the default of Config.
Status read_entry(Config& c, const std::string& k, const Json& v) {
  if (k == "key") return put(read_string(v, k), c.key);
  if (k == "refresh_token") return put(read_string(v, k), c.refresh_token);
  if (k == "key_expires_at") return put(read_i64(v, k), c.key_expires_at);
  if (k == "account_email") return put(read_string(v, k), c.account_email);
  if (k == "id_base") return put(read_string(v, k), c.id_base);
  if (k == "instance_id") return put(read_optional_i64(v, k), c.instance_id);
  if (k == "agent_name") return put(read_string(v, k), c.agent_name);
  if (k == "name") return put(read_string(v, k), c.name);
  if (k == "roots") return put(read_roots(v), c.roots);
  if (k == "thread_id") return put(read_optional_i64(v, k), c.thread_id);
  if (k == "theme") return put(read_string(v, k), c.theme);
  if (k == "window") return put(read_window(v), c.window);
  if (k == "layout") return put(read_string(v, k), c.layout);
  if (k == "zoom") return put(read_float(v, k), c.zoom);
  if (k == "browser_source") return put(read_string(v, k), c.browser_source);
  if (k == "web_answers") {
    // Three states are kept apart: null leaves the answer unset, while true and false are both
    // stored as given.
    if (v.is_null()) {
      c.web_answers.reset();
      return {};
    }
    return put(read_bool(v, k), c.web_answers);
  }
  if (k == "browser") return put(read_browser(v), c.browser);
  if (k == "seats") return put(read_string_map(v, k), c.seats);
  return {};  // a key of another version: skipped
}

}  // namespace

std::string to_text(const Config& config) {
  std::string out;
  // Depth 0 puts the outer braces at the left margin. The text ends with the closing brace, with
  // no newline after it.
  emit(out, to_json(config), 0);
  return out;
}

Result<Config> from_text(std::string_view text) {
  if (!text::valid_utf8(text)) return fail("the settings file is not UTF-8 text");
  // Seats and capability levels are maps where a later entry simply replaces an earlier one.
  auto parsed = PARVISEL_TRY(json::parse_strict(text, {.last_wins = {"/seats", "/browser/allow"}, .float32 = true}));
  // Text such as [] or null is valid JSON but holds no settings, so it is refused; {} passes and
  // gives a Config of defaults.
  if (!parsed.is_object()) return fail("the settings file must hold a JSON object");
  Config c;
  // The first entry that fails ends the load, and the half-filled c is dropped: the caller gets a
  // complete Config or an error, not a mix of the two.
  for (auto it = parsed.begin(); it != parsed.end(); ++it) PARVISEL_TRY(read_entry(c, it.key(), it.value()));
  return c;
}

}  // namespace parvisel::config
