#pragma once
// The client of the agent service's account API (the action endpoint) and of its room endpoints, with
// the pieces the agent link shares: the answer envelope, the one error text of a failed call and the
// process-wide unlock token of private agents.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/plane/msg.hpp"
#include "core/util/http.hpp"
#include "core/util/json.hpp"
#include "core/util/result.hpp"

namespace parvisel::plane {

// One conversation thread of an agent; its id is also the room id.
struct Thread {
  std::int64_t id = 0;
  std::string name;
  std::string kind;
  std::int64_t last_seq = 0;
  std::string updated_at;  // the service's own text form, compared as text
  std::string last;        // first line of the newest message, at most 60 characters

  bool operator==(const Thread&) const = default;
};

// Access to the live relay.
struct Ticket {
  std::string url;
  std::string ticket;
};

struct Instances {
  std::vector<Json> instances;  // as the service sent them
  bool has_pin = false;
  bool unlocked = false;
};

// Which page of a room's messages is asked for.
enum class Which { Newer, Newest, Older };

struct Page {
  std::vector<Msg> messages;
  bool older = false;
  bool full = false;  // 200 or more messages
  std::optional<bool> more_before;
  std::optional<std::int64_t> reactions_rev;
  std::int64_t last_seq = 0;
  std::int64_t you = 0;  // this computer's seat id in the room
};

// A message's reactions after a reaction was posted, and the room's new reactions revision.
struct Reacted {
  std::vector<Reaction> reactions;
  std::int64_t rev = 0;
};

struct Changes {
  std::vector<std::pair<std::int64_t, std::vector<Reaction>>> changes;  // message seq, its reactions
  std::int64_t rev = 0;
};

struct Found {
  std::vector<Msg> messages;
  bool more = false;
};

class Plane {
 public:
  // Every call of one Plane goes through one agent: 30 s for the whole call, connecting included.
  static std::shared_ptr<Plane> create(std::string_view base, std::string key);

  Plane(std::string_view base, std::string key);
  Plane(const Plane&) = delete;
  Plane& operator=(const Plane&) = delete;

  const std::string& base() const { return base_; }

  // POST base/api/parvisel with the body (plus "unlock" while a token is valid); the payload.
  Result<Json> action(Json body) const;

  Result<std::vector<Thread>> threads(std::int64_t instance_id) const;
  // The new thread and this computer's seat token in it.
  Result<std::pair<Thread, std::string>> create_thread(std::int64_t instance_id, std::string_view name) const;
  Result<std::string> seat(std::int64_t thread_id) const;
  // Nothing when the service offers no live relay now.
  Result<std::optional<Ticket>> ticket() const;
  Result<Instances> instances_and_privacy() const;
  Status lock() const;
  Status unlock(std::string_view pin) const;
  Status set_pin(std::string_view pin) const;

  // Room endpoints, each with this computer's seat token of the thread.
  Result<Page> messages(std::string_view seat, std::int64_t room, Which which, std::int64_t seq) const;
  Status post(std::string_view seat, std::int64_t room, std::string_view text) const;
  Result<Reacted> react(std::string_view seat, std::int64_t room, std::int64_t seq, std::string_view emoji,
                        bool on) const;
  Result<Changes> reactions_since(std::string_view seat, std::int64_t room, std::int64_t rev) const;
  Result<Found> search(std::string_view seat, std::int64_t room, std::string_view query, std::int64_t before) const;
  Result<std::vector<std::string>> emoji(std::string_view seat, std::int64_t room, std::string_view query) const;
  Result<bool> stop(std::string_view seat, std::int64_t room) const;

  // Set when the owner disconnects; the live relay ends on it.
  void set_stopped() { stopped_ = true; }
  bool stopped() const { return stopped_; }
  const std::atomic<bool>& stopped_flag() const { return stopped_; }

 private:
  Result<Json> room_call(std::string_view seat, std::int64_t room, std::string_view path, std::string_view query,
                         const Json* post_body) const;

  std::string base_;
  std::string key_;
  http::Agent agent_;
  std::atomic<bool> stopped_{false};
};

// One action call on any agent: the shared road of Plane::action and the link's "attach".
Result<Json> call_action(const http::Agent& agent, std::string_view base, std::string_view key, Json body);

// The payload of an action answer, or its refusal text.
Result<Json> envelope(const Json& answer);

// The one text of a failed call: the transport failure's description, or "<status>: <message>".
std::string http_error(const http::Error& error);

// The service refused the credential of a call (its error text begins with "401").
bool refused_credential(std::string_view error);

// "Failed to read JSON: " and the reader's fault, or the value.
Result<Json> read_json(std::string_view body);

// The service's answer could not be read: read_json's error, alone or after the caller's words ("could
// not read the thread: Failed to read JSON: …").
bool unreadable_answer(std::string_view error);
// What the owner is told in place of the reader's fault, which speaks of bytes and parsers.
inline constexpr std::string_view kUnreadableAnswer = "the service sent an answer Parvisel could not read";
// An error as the owner reads it: an unreadable answer becomes the caller's words and kUnreadableAnswer,
// and the whole error goes to standard error, one line, for whoever looks into it; any other error is
// returned as it is. Any thread.
std::string owner_words(std::string_view error);

// The body with "unlock" appended while a valid unlock token exists and the body is an object.
Json with_unlock(Json body);
// The valid unlock token, or an empty text (an expired one is dropped).
std::string unlock_token();
void forget_unlock();
// Replaces the unlock token; it is valid until the instant on the monotonic clock.
void keep_unlock(std::string token, std::chrono::steady_clock::time_point until);
// How long an unlock token is kept: until - now, at least 60 and at most 1800 seconds.
std::int64_t unlock_seconds(std::int64_t until, std::int64_t now);

Thread thread_of(const Json& value);
Msg msg_of(const Json& value);
Page page_of(const Json& answer, Which which);

}  // namespace parvisel::plane

namespace parvisel {
using plane::Plane;
}  // namespace parvisel
