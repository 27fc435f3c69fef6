/*
 * Calls the service's action endpoint and turns its answers into typed values or error texts. A
 * Plane method builds a body, and call_action adds the unlock token, posts it, parses the answer
 * and unwraps it, so the method sees a payload only after the service said "ok". The unlock token
 * sits in one cell shared by the whole process under a mutex: a successful unlock fills it; a
 * lock, an answer that reports the agents as not unlocked, or its expiry empties it. Errors travel
 * as plain text, and some helpers recognise them by their wording, so those prefixes must stay in
 * step.
 */
#include "core/plane/plane.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <mutex>

#include "core/util/text.hpp"

namespace parvisel::plane {

using std::chrono::steady_clock;

namespace {

// A missing key and a value that is no 64-bit integer both become 0, so callers cannot tell them
// from a real 0.
std::int64_t int_at(const Json& payload, std::string_view key) {
  return json::as_i64(json::at_or_null(payload, key)).value_or(0);
}

// The seat token of a "seat" object, when it is a non-empty text.
std::optional<std::string> seat_token(const Json& payload) {
  auto token = json::string_at(json::at_or_null(payload, "seat"), "token");
  if (!token || token->empty()) return std::nullopt;
  return token;
}

// What read_json puts before the reader's fault.
constexpr std::string_view kReadFault = "Failed to read JSON: ";

// Token and expiry share one optional, so they are replaced and dropped together; hold mu for
// every access.
struct UnlockCell {
  std::mutex mu;
  std::optional<std::pair<std::string, steady_clock::time_point>> token;
};

// A function-local static is built on first use, and the language makes that initialisation safe
// when several threads arrive at once.
UnlockCell& unlock_cell() {
  static UnlockCell cell;
  return cell;
}

}  // namespace

// ---- shared pieces ----

Result<Json> envelope(const Json& answer) {
  // Both {"data": {"ok": true}} and {"ok": true} are accepted; when "data" exists, it alone is
  // judged.
  const Json* data = answer.is_object() ? json::find(answer, "data") : nullptr;
  const Json& payload = data ? *data : answer;
  if (!payload.is_object()) return fail("refused");
  const Json* ok = json::find(payload, "ok");
  // Only the boolean true counts as success: a 1 or the text "true" falls through to the refusal
  // below.
  if (ok && ok->is_boolean() && ok->get<bool>()) return payload;
  const Json* why = json::find(payload, "message");
  if (!why) why = json::find(payload, "error");
  if (why && why->is_string()) return fail(why->get<std::string>());
  return fail("refused");
}

// Status 0 stands for a failure without an HTTP answer, so only the transport's text is given.
// Otherwise a 404 with {"data": {"message": "no such thread"}} becomes "404: no such thread".
std::string http_error(const http::Error& error) {
  if (error.status == 0) return error.text;
  std::string message;
  // Kept apart from the text, so that an empty message from the service is still used instead of
  // the raw body.
  bool found = false;
  if (auto body = json::parse_strict(error.body); body && body->is_object()) {
    const Json* data = json::find(*body, "data");
    const Json& candidate = data ? *data : *body;
    if (candidate.is_object()) {
      const Json* why = json::find(candidate, "message");
      if (!why) why = json::find(candidate, "error");
      if (why && why->is_string()) {
        message = why->get<std::string>();
        found = true;
      }
    }
  }
  // The body may be any bytes, such as an HTML page, so it is made valid UTF-8 before it is
  // trimmed and cut to 200 characters.
  if (!found) message = text::first_chars(text::trim(text::lossy_utf8(error.body)), 200);
  return std::to_string(error.status) + ": " + message;
}

// Relies on http_error putting the status first; a caller that puts its own words before the error
// hides the 401 from this test.
bool refused_credential(std::string_view error) { return error.starts_with("401"); }

Result<Json> read_json(std::string_view body) {
  auto value = json::parse_strict(body);
  if (!value) return fail(std::string(kReadFault) + value.error());
  return std::move(*value);
}

// Searches the whole text and not just its start, since callers may have put their own words
// before the fault.
bool unreadable_answer(std::string_view error) { return error.find(kReadFault) != std::string_view::npos; }

std::string owner_words(std::string_view error) {
  if (!unreadable_answer(error)) return std::string(error);
  // Escaped: a fault may quote the service (a key it sent twice).
  std::fprintf(stderr, "parvisel: %s\n", text::escape_invisible(error).text.c_str());
  // Keeps what stands before the marker: "could not read the thread: Failed to read JSON: x"
  // becomes "could not read the thread: " followed by kUnreadableAnswer.
  return std::string(error.substr(0, error.find(kReadFault))) + std::string(kUnreadableAnswer);
}

// Three kinds of failure leave here as text, in this order: the call itself, an answer that is not
// JSON, and a refusal inside a readable answer.
Result<Json> call_action(const http::Agent& agent, std::string_view base, std::string_view key, Json body) {
  auto answer = agent.post_json(std::string(base) + "/api/parvisel", {http::bearer(key)}, with_unlock(std::move(body)));
  if (!answer) return fail(http_error(answer.error()));
  auto value = PARVISEL_TRY(read_json(answer->body));
  return envelope(value);
}

// ---- the unlock token ----

std::string unlock_token() {
  UnlockCell& cell = unlock_cell();
  std::lock_guard lock(cell.mu);
  if (!cell.token) return {};
  // The expiry instant itself already counts as expired. The steady clock keeps a change of the
  // system time from stretching or cutting the token's life.
  if (cell.token->second <= steady_clock::now()) {
    cell.token.reset();
    return {};
  }
  return cell.token->first;
}

Json with_unlock(Json body) {
  // Works on a copy of the token, so the cell's lock is already released while the body is
  // changed.
  std::string token = unlock_token();
  if (!token.empty() && body.is_object()) body["unlock"] = std::move(token);
  return body;
}

void forget_unlock() {
  UnlockCell& cell = unlock_cell();
  std::lock_guard lock(cell.mu);
  cell.token.reset();
}

void keep_unlock(std::string token, steady_clock::time_point until) {
  UnlockCell& cell = unlock_cell();
  std::lock_guard lock(cell.mu);
  cell.token.emplace(std::move(token), until);
}

// With now = 1000, until = 1300 gives 300, until = 1010 is raised to 60, and until = 9000 is cut
// to 1800.
std::int64_t unlock_seconds(std::int64_t until, std::int64_t now) {
  std::int64_t left = 0;
  // The subtraction can overflow when the two have opposite signs; the comparison then picks the
  // extreme on the right side, which the clamp turns into 60 or 1800.
  if (__builtin_sub_overflow(until, now, &left))
    left = until < now ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return std::clamp<std::int64_t>(left, 60, 1800);
}

// ---- records ----

Thread thread_of(const Json& value) {
  // Anything but an object gives a default Thread with id 0 instead of an error, so one odd entry
  // does not fail the whole list.
  Thread t;
  if (!value.is_object()) return t;
  t.id = int_at(value, "id");
  t.last_seq = int_at(value, "last_seq");
  t.name = text::shown_name(json::text_at(value, "name"));  // the switcher copies it in each frame
  t.kind = json::text_at(value, "kind");
  t.updated_at = json::text_at(value, "updated_at");
  // A body of "hello\r\nworld" gives "hello". The view points into body, which lives until the end
  // of this if.
  if (auto body = json::string_at(json::at_or_null(value, "last_message"), "body"); body && !body->empty()) {
    std::string_view line = *body;
    if (const auto nl = line.find('\n'); nl != std::string_view::npos) {
      line = line.substr(0, nl);
      if (line.ends_with('\r')) line.remove_suffix(1);
    }
    t.last = text::first_chars(line, 60);
  }
  return t;
}

// ---- Plane ----

Plane::Plane(std::string_view base, std::string key)
    : base_(http::without_trailing_slashes(base)),
      key_(std::move(key)),
      agent_({.connect = std::chrono::seconds(30), .overall = std::chrono::seconds(30)}) {}

std::shared_ptr<Plane> Plane::create(std::string_view base, std::string key) {
  return std::make_shared<Plane>(base, std::move(key));
}

Result<Json> Plane::action(Json body) const { return call_action(agent_, base_, key_, std::move(body)); }

Result<std::vector<Thread>> Plane::threads(std::int64_t instance_id) const {
  Json body = {{"action", "threads.list"}, {"instance_id", instance_id}};
  auto payload = PARVISEL_TRY(action(std::move(body)));
  const Json& list = json::at_or_null(payload, "threads");
  // An empty array is a valid answer; only a missing or wrongly typed list is an error.
  if (!list.is_array()) return fail("the plane gave no threads");
  std::vector<Thread> out;
  out.reserve(list.size());
  for (const Json& t : list) out.push_back(thread_of(t));
  return out;
}

Result<std::pair<Thread, std::string>> Plane::create_thread(std::int64_t instance_id, std::string_view name) const {
  Json body = {{"action", "threads.create"}, {"instance_id", instance_id}, {"name", std::string(name)}};
  auto payload = PARVISEL_TRY(action(std::move(body)));
  const Json* thread = json::find(payload, "thread");
  if (!thread) return fail("no thread came back");
  auto token = seat_token(payload);
  if (!token) return fail("no seat came back");
  return std::pair{thread_of(*thread), std::move(*token)};
}

Result<std::string> Plane::seat(std::int64_t thread_id) const {
  Json body = {{"action", "threads.seat"}, {"thread_id", thread_id}};
  auto payload = PARVISEL_TRY(action(std::move(body)));
  auto token = seat_token(payload);
  if (!token) return fail("no seat came back");
  return std::move(*token);
}

Result<std::optional<Ticket>> Plane::ticket() const {
  auto payload = PARVISEL_TRY(action(Json{{"action", "rooms.ticket"}}));
  const Json& ws = json::at_or_null(payload, "ws");
  // No relay is a success with an empty optional, which callers can tell from a failed call.
  if (!ws.is_boolean() || !ws.get<bool>()) return std::optional<Ticket>();
  return std::optional<Ticket>(Ticket{json::text_at(payload, "url"), json::text_at(payload, "ticket")});
}

Result<Instances> Plane::instances_and_privacy() const {
  auto payload = PARVISEL_TRY(action(Json{{"action", "instances"}}));
  const Json& list = json::at_or_null(payload, "instances");
  if (!list.is_array()) return fail("the plane gave no instances");
  Instances out;
  out.instances.assign(list.begin(), list.end());
  const Json& privacy = json::at_or_null(payload, "privacy");
  const Json& has_pin = json::at_or_null(privacy, "has_pin");
  const Json& unlocked = json::at_or_null(privacy, "unlocked");
  out.has_pin = has_pin.is_boolean() && has_pin.get<bool>();
  out.unlocked = unlocked.is_boolean() && unlocked.get<bool>();
  // An answer without "privacy" also counts as not unlocked, so later calls stop sending the
  // token.
  if (!out.unlocked) forget_unlock();
  return out;
}

Status Plane::lock() const {
  // The result is held instead of returned early on failure, so the local token is forgotten even
  // when the service cannot be reached.
  auto payload = action(Json{{"action", "privacy.lock"}});
  forget_unlock();
  if (!payload) return fail(payload.error());
  return {};
}

Status Plane::unlock(std::string_view pin) const {
  Json body = {{"action", "privacy.unlock"}, {"pin", std::string(pin)}};
  auto payload = PARVISEL_TRY(action(std::move(body)));
  auto token = json::string_at(payload, "unlock");
  if (!token || token->empty()) return fail("no unlock came back");
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t now = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  // "until" is compared with the system clock in epoch seconds, and only the length left is
  // carried over to the steady clock. A missing "until" reads as 0 and gives the minimum of 60
  // seconds.
  const std::int64_t keep = unlock_seconds(int_at(payload, "until"), now);
  keep_unlock(std::move(*token), steady_clock::now() + std::chrono::seconds(keep));
  return {};
}

Status Plane::set_pin(std::string_view pin) const {
  Json body = {{"action", "privacy.pin"}, {"pin", std::string(pin)}};
  auto payload = action(std::move(body));
  if (!payload) return fail(payload.error());
  return {};
}

}  // namespace parvisel::plane
