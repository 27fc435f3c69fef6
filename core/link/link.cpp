/*
 * Keeps a stream open from the agent to this computer and posts back over a second HTTP agent. The
 * link thread loops in run: connect_once opens the stream, turns its lines into Events and hands
 * them to the sender, and run waits and reconnects when a connection fails. A "hello" with a
 * session starts a detached heartbeat thread, tied to that one connection by a shared ended flag
 * that run sets once the connection is over. The stream and the posts take their address and token
 * from access, which caches them under a mutex.
 */
#include "core/link/link.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/plane/plane.hpp"
#include "core/util/sse.hpp"
#include "core/util/text.hpp"

namespace parvisel::link {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

// A variable that is unset, empty or not UTF-8 counts as missing.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || *v == '\0' || !text::valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

// The HTTP status is recognised by the front of an error text, so those texts must keep their
// leading three digits for the 401 and 409 cases to work.
bool begins(std::string_view text, std::string_view code) { return text.size() >= 3 && text.starts_with(code); }

// Only an unsigned integer is a wait; any other value, negative ones included, is the default wait.
std::uint64_t deadline_of(const Json& value) { return json::as_u64(value).value_or(900000); }

}  // namespace

std::chrono::milliseconds beat_interval(const Json& hello) {
  const std::uint64_t ms = json::as_u64(json::at_or_null(hello, "beat_ms")).value_or(20000);
  // For example, 200 becomes 1000 and 90000 becomes 60000. Without the lower bound, an interval of
  // 0 would send a beat after every 250 ms pause.
  return milliseconds(std::clamp<std::uint64_t>(ms, 1000, 60000));
}

Json event_data(std::string_view data) {
  auto v = json::parse_strict(data);
  return v ? std::move(*v) : Json();
}

std::optional<Event> event_of(std::string_view name, const Json& data) {
  if (name == "hello") return Event::Hello{json::text_at(data, "session")};
  if (name == "call") {
    const Json* args = json::find(data, "args");
    // A call without "args" gets an empty object, so the receiver need not tell the two apart.
    return Event::Call{json::text_at(data, "id"), json::text_at(data, "tool"), args ? *args : Json::object(),
                       deadline_of(json::at_or_null(data, "deadline_ms"))};
  }
  if (name == "cancel") return Event::Cancel{json::text_at(data, "id")};
  if (name == "answer")
    return Event::Answer{json::text_at(data, "id"), policy::web_choice(json::text_at(data, "choice"))};
  if (name == "held") {
    const Json& on = json::at_or_null(data, "on");
    // Only a JSON true means held; a missing field, a number or a text gives false.
    return Event::Held{on.is_boolean() && on.get<bool>()};
  }
  if (name == "released") return Event::Released{};
  if (name == "replaced") return Event::Replaced{json::text_at(data, "by")};
  return std::nullopt;
}

// The stream agent has no overall limit because its connection is meant to stay open, while a post
// is bounded at 60 s in all.
Link::Link(std::string_view base, std::string key, std::int64_t instance_id, Timing timing)
    : base_(http::without_trailing_slashes(base)),
      key_(std::move(key)),
      instance_id_(instance_id),
      timing_(std::move(timing)),
      stream_agent_({.connect = 15s, .silence = 45s}),
      post_agent_({.connect = 30s, .overall = 60s}) {
  if (!timing_.now) timing_.now = [] { return Clock::now(); };
  if (!timing_.sleep) timing_.sleep = [](milliseconds ms) { std::this_thread::sleep_for(ms); };
  auto api = env_text("PARVISEL_API_BASE");
  auto token = env_text("PARVISEL_TOKEN");
  // Both variables are needed; one alone is ignored and the link attaches with the account key.
  if (api && token) direct_.emplace(std::move(*api), std::move(*token));
}

std::shared_ptr<Link> Link::create(std::string_view base, std::string key, std::int64_t instance_id, Timing timing) {
  return std::make_shared<Link>(base, std::move(key), instance_id, std::move(timing));
}

void Link::pause(milliseconds ms) const { timing_.sleep(ms); }

Result<Access> Link::access() {
  std::lock_guard lock(access_mu_);
  // With the 840 s lifetime set below, a token is reused for 750 s and then renewed. Callers get a
  // copy, so a later renewal or forget_access does not change what they hold.
  if (access_ && timing_.now() + 90s < access_->expiry) return *access_;
  if (direct_) {
    // No request is made here: after forget_access the same pair is simply put back.
    access_ = Access{http::without_trailing_slashes(direct_->first), direct_->second, timing_.now() + 86400s};
    return *access_;
  }
  // The unlock-token mutex is taken inside, after this one, and only for a moment.
  auto payload = PARVISEL_TRY(
      plane::call_action(post_agent_, base_, key_, Json{{"action", "attach"}, {"instance_id", instance_id_}}));
  auto api = json::string_at(payload, "api_base");
  if (!api) return fail("attach gave no api_base");
  auto token = json::string_at(payload, "token");
  if (!token) return fail("attach gave no token");
  access_ = Access{std::move(*api), std::move(*token), timing_.now() + 840s};
  return *access_;
}

void Link::forget_access() {
  std::lock_guard lock(access_mu_);
  access_.reset();
}

Status Link::post_reply(const Json& body) {
  auto a = PARVISEL_TRY(access());
  auto answer = post_agent_.post_json(a.api_base + "/desk/reply", {http::bearer(a.token)}, body);
  if (!answer) return fail(plane::http_error(answer.error()));
  return {};
}

// Time is counted in pauses of 250 ms, so an interval of 20000 ms is 80 pauses, and the ended flag
// is looked at after each one. The time a post takes is not counted and adds to the gap between
// beats.
void Link::start_beats(const std::shared_ptr<std::atomic<bool>>& ended, milliseconds interval,
                       const std::string& session) {
  if (ended->load()) return;
  milliseconds counted{0};
  for (;;) {
    pause(250ms);
    counted += 250ms;
    if (counted >= interval) {
      auto sent = post_reply(Json{{"session", session}, {"beat", true}});
      counted = 0ms;
      // A 409 ends the beats for good; after any other failure the next interval tries again.
      if (!sent && begins(sent.error(), "409")) return;
    }
    if (ended->load()) return;
  }
}

// Down means the connection failed and run should retry; Ended means the link thread is done.
std::variant<Link::Ended, Link::Down> Link::connect_once(const std::shared_ptr<Link>& self, const EventSender& events,
                                                         const std::string& hello,
                                                         const std::shared_ptr<std::atomic<bool>>& ended) {
  auto a = access();
  if (!a) return Down{a.error()};
  auto opened = stream_agent_.open(a->api_base + "/desk/stream",
                                   {http::bearer(a->token), {"accept", "text/event-stream"}, {"x-desk-hello", hello}},
                                   &stopped_);
  if (!opened) return Down{plane::http_error(opened.error())};
  http::Stream& stream = **opened;
  sse::Reader reader;
  for (;;) {
    if (stopped()) {
      stream.close();
      return Ended::Stopped;
    }
    auto line = stream.read_line();
    // The outer check is a read error, the next one the regular end of the stream. Both lead to a
    // reconnect.
    if (!line) return Down{line.error()};
    if (!*line) return Down{"the link closed; reconnecting"};
    // A line that arrived while the read waited is not handled once the link is stopped.
    if (stopped()) {
      stream.close();
      return Ended::Stopped;
    }
    auto ev = reader.line(**line);
    if (!ev) return Down{ev.error()};
    // The reader gathers lines and gives an event only once one is complete.
    if (!*ev) continue;
    const Json data = event_data((*ev)->data);
    std::optional<Event> event = event_of((*ev)->name, data);
    if (!event) continue;
    if (event->is<Event::Hello>() && json::at_or_null(data, "session").is_string()) {
      try {
        // The thread is detached, so it holds its own shared pointers to the link and the flag;
        // both must outlive connect_once.
        std::thread([self, ended, interval = beat_interval(data), session = event->get<Event::Hello>()->session] {
          self->start_beats(ended, interval, session);
        }).detach();
      } catch (const std::system_error&) {
        std::fputs("failed to spawn thread\n", stderr);
        stream.close();
        return Ended::Finished;
      }
    }
    // Worked out before the event is moved into the sender.
    const bool last = event->is<Event::Released>() || event->is<Event::Replaced>();
    events.send(std::move(*event));
    if (last) {
      stream.close();
      return Ended::Finished;
    }
  }
}

// The link thread's body; the thread's lambda hands it its own copies.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void Link::run(const std::shared_ptr<Link>& link, EventSender events, std::string hello) {
  Link& l = *link;
  if (l.stopped()) return;
  int backoff = 2;
  for (;;) {
    const Clock::time_point start = l.timing_.now();
    // Each connection gets a fresh flag, so an older heartbeat thread still sees its own flag set
    // after a reconnect.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    auto outcome = l.connect_once(link, events, hello, ended);
    // Ends this connection's heartbeats.
    ended->store(true);
    if (std::holds_alternative<Ended>(outcome)) return;
    const std::string& why = std::get<Down>(outcome).why;
    // Dropping the cached token makes the next round fetch access again; other failures keep it.
    if (begins(why, "401")) l.forget_access();
    events.send(Event::LinkDown{why});

    // Repeated failures wait 2, 4, 8, 16, then 30 s. A round that lasted over 60 s starts again at
    // 2.
    const int wait = l.timing_.now() - start > 60s ? 2 : backoff;
    // Sleeping in quarter seconds, 8 steps for 2 s, lets a stop be noticed during the wait.
    for (int step = 0; step < wait * 4; ++step) {
      if (l.stopped()) return;
      l.pause(250ms);
    }
    backoff = std::min(wait * 2, 30);
    if (l.stopped()) return;
  }
}

}  // namespace parvisel::link
