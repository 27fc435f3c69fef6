/*
 * Turns room messages into compact JSON text and back, and reads the reaction lists the service
 * sends. Writing goes through to_json for a single message and for a list alike. Two readers work
 * to different rules: read_msgs goes down through read_msg and read_reaction and gives up at the
 * first fault, while reactions_of and reaction_of drop or default what they cannot use. The strict
 * pair expects the keys to_json writes, so a renamed field has to change on both sides.
 */
#include "core/plane/msg.hpp"

#include <algorithm>
#include <array>

namespace parvisel::plane {

namespace {

// Every key is written even when its value is empty or zero, because read_msg fails on a missing
// number or text key.
Json to_json(const Msg& m) {
  Json reactions = Json::array();
  for (const auto& r : m.reactions) reactions.push_back(Json{{"emoji", r.emoji}, {"count", r.count}, {"mine", r.mine}});
  Json j = Json::object();
  j["seq"] = m.seq;
  j["seat_id"] = m.seat_id;
  j["kind"] = m.kind;
  j["body"] = m.body;
  j["channel"] = m.channel;
  j["from"] = m.from;
  j["created_at"] = m.created_at;
  j["reactions"] = std::move(reactions);
  return j;
}

// Walks the keys instead of looking each one up; keys it does not know are passed over without a
// fault.
Result<Reaction> read_reaction(const Json& v) {
  if (!v.is_object()) return fail("a reaction must be an object");
  Reaction r;
  // These flags tell a missing key from a default value: a count of 0 is valid, so r.count alone
  // could not show that "count" was absent.
  bool emoji = false, count = false, mine = false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& k = it.key();
    const Json& e = it.value();
    if (k == "emoji") {
      if (!e.is_string()) return fail("a reaction's \"emoji\" must be a string");
      r.emoji = e.get<std::string>();
      emoji = true;
    } else if (k == "count") {
      auto n = json::as_i64(e);
      if (!n) return fail("a reaction's \"count\" must be a whole number");
      r.count = *n;
      count = true;
    } else if (k == "mine") {
      if (!e.is_boolean()) return fail("a reaction's \"mine\" must be true or false");
      r.mine = e.get<bool>();
      mine = true;
    }
  }
  if (!emoji || !count || !mine) return fail("a reaction needs \"emoji\", \"count\" and \"mine\"");
  return r;
}

// The numbers are checked before the texts, so a message lacking both "seq" and "body" is reported
// for "seq".
Result<Msg> read_msg(const Json& v) {
  if (!v.is_object()) return fail("a message must be an object");
  Msg m;
  // Each key is paired with a pointer into the local m, so the loops below fill the fields in
  // place; the pairs must not outlive m.
  const std::array<std::pair<const char*, std::string*>, 5> texts{{{"kind", &m.kind},
                                                                   {"body", &m.body},
                                                                   {"channel", &m.channel},
                                                                   {"from", &m.from},
                                                                   {"created_at", &m.created_at}}};
  const std::array<std::pair<const char*, std::int64_t*>, 2> numbers{{{"seq", &m.seq}, {"seat_id", &m.seat_id}}};
  for (const auto& [key, into] : numbers) {
    const Json* e = json::find(v, key);
    if (e == nullptr) return fail(std::string("a message has no \"") + key + "\"");
    auto n = json::as_i64(*e);
    if (!n) return fail(std::string("a message's \"") + key + "\" must be a whole number");
    *into = *n;
  }
  for (const auto& [key, into] : texts) {
    const Json* e = json::find(v, key);
    if (e == nullptr) return fail(std::string("a message has no \"") + key + "\"");
    if (!e->is_string()) return fail(std::string("a message's \"") + key + "\" must be a string");
    *into = e->get<std::string>();
  }
  // The one optional key: without it the message has no reactions, but a present list with one bad
  // entry fails the whole message.
  if (const Json* list = json::find(v, "reactions")) {
    if (!list->is_array()) return fail("a message's \"reactions\" must be an array");
    for (const auto& e : *list) {
      auto r = PARVISEL_TRY(read_reaction(e));
      m.reactions.push_back(std::move(r));
    }
  }
  return m;
}

}  // namespace

std::string write_msg(const Msg& msg) { return json::dump(to_json(msg)); }

std::string write_msgs(const std::vector<Msg>& msgs) {
  Json list = Json::array();
  for (const auto& m : msgs) list.push_back(to_json(m));
  return json::dump(list);
}

// The list is handed out only once every entry has been read, so a caller never gets part of it;
// "[]" gives an empty list, not a fault.
Result<std::vector<Msg>> read_msgs(std::string_view text) {
  auto parsed = PARVISEL_TRY(json::parse_strict(text));
  if (!parsed.is_array()) return fail("a message list must be a JSON array");
  std::vector<Msg> out;
  out.reserve(parsed.size());
  for (const auto& e : parsed) {
    auto m = PARVISEL_TRY(read_msg(e));
    out.push_back(std::move(m));
  }
  return out;
}

std::optional<Reaction> reaction_of(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto emoji = json::string_at(value, "emoji");
  if (!emoji || emoji->empty()) return std::nullopt;
  Reaction r{*emoji, 0, false};
  // A count of -3 is read as -3 and then raised to 0; a count given as text gives no number and so
  // becomes 0 too.
  if (const Json* count = json::find(value, "count"))
    r.count = std::max<std::int64_t>(json::as_i64(*count).value_or(0), 0);
  if (const Json* mine = json::find(value, "mine"); mine != nullptr && mine->is_boolean()) r.mine = mine->get<bool>();
  return r;
}

std::vector<Reaction> reactions_of(const Json& list) {
  std::vector<Reaction> out;
  if (!list.is_array()) return out;
  for (const auto& e : list)
    if (auto r = reaction_of(e)) out.push_back(std::move(*r));
  return out;
}

}  // namespace parvisel::plane
