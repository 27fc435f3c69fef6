// The room endpoints: one thread's messages, posts, reactions, search, emoji and stop, read directly
// (room answers have no envelope).
#include "core/plane/plane.hpp"

#include "core/util/text.hpp"

namespace parvisel::plane {

namespace {

// Absent, null, 1 and "true" all give false; only the JSON boolean true passes.
bool is_true(const Json& object, std::string_view key) {
  const Json& v = json::at_or_null(object, key);
  return v.is_boolean() && v.get<bool>();
}

// Only the value is encoded, so an "&" in a search text cannot start another parameter. The name
// goes in as it is and must need no encoding.
std::string param(std::string_view name, std::string_view value) {
  return std::string(name) + "=" + http::percent_encode(value);
}

// The endpoint's refusal: its "error" text, else an empty text.
std::string refusal(const Json& answer) { return json::string_at(answer, "error").value_or(""); }

// A missing list gives no reactions, the same as an empty one.
std::vector<Reaction> reactions_at(const Json& object) {
  const Json& list = json::at_or_null(object, "reactions");
  return list.is_array() ? reactions_of(list) : std::vector<Reaction>{};
}

}  // namespace

// Unlike the strict reader of kept messages, this one never fails: a missing or wrongly typed
// field keeps an empty or zero value. The sender comes from meta.from.name and the channel from
// meta.channel.kind.
Msg msg_of(const Json& value) {
  Msg m;
  if (!value.is_object()) return m;
  m.seq = json::as_i64(json::at_or_null(value, "seq")).value_or(0);
  m.seat_id = json::as_i64(json::at_or_null(value, "seat_id")).value_or(0);
  m.kind = json::string_at(value, "kind").value_or("");
  m.body = json::string_at(value, "body").value_or("");
  const Json& meta = json::at_or_null(value, "meta");
  m.channel = json::string_at(json::at_or_null(meta, "channel"), "kind").value_or("");
  // Each row that shows the sender copies its name and works out its initials in every frame.
  m.from = text::shown_name(json::string_at(json::at_or_null(meta, "from"), "name").value_or(""));
  m.created_at = json::string_at(value, "created_at").value_or("");
  m.reactions = reactions_at(value);
  return m;
}

Page page_of(const Json& answer, Which which) {
  Page page;
  page.older = which == Which::Older;
  if (!answer.is_object()) return page;
  if (const Json& list = json::at_or_null(answer, "messages"); list.is_array()) {
    page.messages.reserve(list.size());
    for (const Json& m : list) page.messages.push_back(msg_of(m));
  }
  // Left empty when the service does not say, so callers can tell "no more" from "not known".
  if (const Json& more = json::at_or_null(answer, "more_before"); more.is_boolean())
    page.more_before = more.get<bool>();
  // An older page that does not say whether more lie before it is not trusted.
  if (page.older && !page.more_before) page.messages.clear();
  // Counted after the clearing above, so a dropped older page is not full. The 200 matches the
  // limit that Plane::messages asks for; change both together.
  page.full = page.messages.size() >= 200;
  page.reactions_rev = json::as_i64(json::at_or_null(answer, "reactions_rev"));
  page.last_seq = json::as_i64(json::at_or_null(answer, "last_seq")).value_or(0);
  page.you = json::as_i64(json::at_or_null(json::at_or_null(answer, "you"), "seat_id")).value_or(0);
  return page;
}

// A non-null post_body makes this a POST, a null one a GET. Room 7 with "/messages" and
// "limit=200" gives base_ + "/api/rooms/7/messages?limit=200", so path brings its own slash and
// query arrives already encoded. The bearer is the seat token, not key_. There is no envelope
// check here, so callers judge "ok" themselves.
Result<Json> Plane::room_call(std::string_view seat, std::int64_t room, std::string_view path, std::string_view query,
                              const Json* post_body) const {
  std::string url = base_ + "/api/rooms/" + std::to_string(room);
  url.append(path);
  if (!query.empty()) url.append("?").append(query);
  const http::Headers headers{http::bearer(seat)};
  auto answer = post_body ? agent_.post_json(url, headers, *post_body) : agent_.get(url, headers);
  if (!answer) return fail(http_error(answer.error()));
  return read_json(answer->body);
}

Result<Page> Plane::messages(std::string_view seat, std::int64_t room, Which which, std::int64_t seq) const {
  std::string query = param("limit", "200");
  switch (which) {
    // Which::Newer with seq 120 gives "limit=200&since=120", and Which::Older gives
    // "limit=200&before=120"; Which::Newest ignores seq.
    case Which::Newer: query += "&" + param("since", std::to_string(seq)); break;
    case Which::Newest: query += "&" + param("since", "0") + "&" + param("tail", "1"); break;
    case Which::Older: query += "&" + param("before", std::to_string(seq)); break;
  }
  auto answer = PARVISEL_TRY(room_call(seat, room, "/messages", query, nullptr));
  return page_of(answer, which);
}

Status Plane::post(std::string_view seat, std::int64_t room, std::string_view text) const {
  const Json body = {{"body", std::string(text)}};
  auto answer = PARVISEL_TRY(room_call(seat, room, "/messages", "", &body));
  // A call that went through can still be refused, so "ok" must be true. The error text is empty
  // when the service gives no reason.
  if (!is_true(answer, "ok")) return fail(refusal(answer));
  return {};
}

Result<Reacted> Plane::react(std::string_view seat, std::int64_t room, std::int64_t seq, std::string_view emoji,
                             bool on) const {
  const Json body = {{"seq", seq}, {"emoji", std::string(emoji)}, {"on", on}};
  auto answer = PARVISEL_TRY(room_call(seat, room, "/reactions", "", &body));
  if (!is_true(answer, "ok")) return fail(refusal(answer));
  // A missing revision becomes 0 here, while page_of leaves it empty.
  return Reacted{reactions_at(answer), json::as_i64(json::at_or_null(answer, "reactions_rev")).value_or(0)};
}

Result<Changes> Plane::reactions_since(std::string_view seat, std::int64_t room, std::int64_t rev) const {
  auto answer = PARVISEL_TRY(room_call(seat, room, "/reactions", param("since", std::to_string(rev)), nullptr));
  if (!is_true(answer, "ok")) return fail(refusal(answer));
  Changes out;
  if (const Json& list = json::at_or_null(answer, "changes"); list.is_array()) {
    // A change whose reactions list is empty is kept, so the caller learns that a message has no
    // reactions left.
    for (const Json& change : list)
      out.changes.emplace_back(json::as_i64(json::at_or_null(change, "seq")).value_or(0), reactions_at(change));
  }
  out.rev = json::as_i64(json::at_or_null(answer, "reactions_rev")).value_or(0);
  return out;
}

Result<Found> Plane::search(std::string_view seat, std::int64_t room, std::string_view query,
                            std::int64_t before) const {
  std::string q = param("q", query) + "&" + param("limit", "50");
  // A before of 0 or less means no bound, and the parameter is left out.
  if (before > 0) q += "&" + param("before", std::to_string(before));
  auto answer = PARVISEL_TRY(room_call(seat, room, "/search", q, nullptr));
  // Looser than the other checks: only an explicit false is a refusal, and an answer without "ok"
  // is read as a result.
  if (const Json& ok = json::at_or_null(answer, "ok"); ok.is_boolean() && !ok.get<bool>()) return fail(refusal(answer));
  Found out;
  if (const Json& list = json::at_or_null(answer, "messages"); list.is_array()) {
    for (const Json& m : list) out.messages.push_back(msg_of(m));
  }
  out.more = is_true(answer, "more");
  return out;
}

// No "ok" is looked at: an answer without an "emoji" array gives an empty list, and entries that
// are not text are skipped.
Result<std::vector<std::string>> Plane::emoji(std::string_view seat, std::int64_t room, std::string_view query) const {
  auto answer = PARVISEL_TRY(room_call(seat, room, "/emoji", param("q", query), nullptr));
  std::vector<std::string> out;
  if (const Json& list = json::at_or_null(answer, "emoji"); list.is_array()) {
    for (const Json& e : list)
      if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

Result<bool> Plane::stop(std::string_view seat, std::int64_t room) const {
  // An empty object and not a null pointer, since room_call would send a GET without a body.
  const Json body = Json::object();
  auto answer = PARVISEL_TRY(room_call(seat, room, "/stop", "", &body));
  // False means the service did not report a stop; a failed call comes back as an error instead.
  return is_true(answer, "stopped");
}

}  // namespace parvisel::plane
