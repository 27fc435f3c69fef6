#pragma once
// The one message type from the core's threads to the window's thread, and the UI channel carrying it.
// An Event owns all its fields and refers to no shared state, so any thread can build one.
// Receivers tell kinds apart by type (for_broker, for_chat), never by position, so new kinds go at the end.
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/plane/plane.hpp"
#include "core/policy/words.hpp"
#include "core/tools/plan.hpp"
#include "core/util/channel.hpp"
#include "core/util/json.hpp"
#include "core/util/result.hpp"

namespace parvisel {

struct Event {
  struct Hello {
    std::string session;
  };
  struct Call {
    std::string id;
    std::string tool;
    Json args;
    std::uint64_t deadline_ms = 900000;
  };
  struct Cancel {
    std::string id;
  };
  struct Replaced {
    std::string by;
  };
  struct Released {};
  struct Held {
    bool on = false;
  };
  struct Answer {
    std::string id;
    policy::Choice choice = policy::Choice::No;
  };
  struct RunDone {
    std::string id;
    std::string what;
    std::string outcome;
    std::uint64_t job = 0;  // the broker's number for the run, so a reused request id is not confused
  };
  struct BrowserDone {
    // Held: the owner holds the page from its bar, which is theirs to do and no fault.
    enum class End { Done, Held, Failed };
    std::string what;
    End end = End::Done;
    std::string failure;  // why, unless done
    std::string url;
    std::uint64_t job = 0;  // the broker's number for the action; 0 for one carried out on the window's thread
  };
  struct LinkDown {
    std::string why;
  };
  struct LiveUp {};
  struct LiveDown {
    std::string why;
  };
  struct RoomMessage {
    std::int64_t room = 0;
    std::int64_t seq = 0;
  };
  struct RoomReaction {
    std::int64_t room = 0;
    std::int64_t rev = 0;
  };
  struct Reactions {
    std::vector<std::pair<std::int64_t, std::vector<plane::Reaction>>> changes;
    std::int64_t room = 0;
    std::int64_t rev = 0;
  };
  struct Reacted {
    std::vector<plane::Reaction> reactions;
    std::int64_t room = 0;
    std::int64_t seq = 0;
    std::int64_t rev = 0;
  };
  struct ReactFailed {
    std::string error;
    std::int64_t room = 0;
    std::int64_t seq = 0;
  };
  struct Emoji {
    std::string query;
    std::vector<std::string> found;
    std::int64_t room = 0;
  };
  struct RoomStatus {
    std::int64_t room = 0;
    std::string state;
    std::string detail;
    std::string run_id;
    std::string request_id;
  };
  // A page of a room's messages, with the request it answers.
  struct Messages {
    std::int64_t room = 0;
    plane::Page page;
    plane::Which which = plane::Which::Newer;
    std::int64_t from = 0;  // the seq it was asked from (0 for the newest page)
  };
  struct Threads {
    std::vector<plane::Thread> threads;
  };
  struct Opened {
    plane::Thread thread;
    std::string seat;
    // Only a new seat for a thread that may be open; it never opens the thread.
    bool renew = false;
  };
  struct Posted {
    std::int64_t room = 0;
  };
  struct Note {
    std::string text;
  };
  // Which of the transcript's own requests failed, so that it can end what the request started.
  // Open: the session's first thread (no room yet).
  struct Failed {
    enum class What { Fetch, Post, Stop, Open };
    What what = What::Fetch;
    std::int64_t room = 0;
    plane::Which which = plane::Which::Newer;  // for a fetch: the page asked for
    std::int64_t from = 0;                     // and the seq it was asked from
    bool seat_refused = false;                 // the seat was refused and a new one did not help
    bool refused = false;                      // the service said no (4xx): asking again changes nothing
  };
  struct Problem {
    std::string text;
    std::optional<Failed> failed;  // none: not an answer to one of the transcript's requests
  };
  // The broker's slow steps, done on its workers: a change made ready for the owner, or why not.
  struct Prepared {
    std::uint64_t job = 0;
    Result<tools::Prepared> prepared;
    Json args;  // the call's arguments, handed back rather than copied (a write's may be megabytes)
  };
  // A request carried out on a worker: its result value or its error text.
  struct Finished {
    std::uint64_t job = 0;
    Result<Json> result;
  };
  // The answer to a request to stop the agent's turn: whether a turn was stopped.
  struct Stopped {
    std::int64_t room = 0;
    bool stopped = false;
  };

  // The alternative's index is the kind's number.
  using Kind = std::variant<Hello, Call, Cancel, Replaced, Released, Held, Answer, RunDone, BrowserDone, LinkDown,
                            LiveUp, LiveDown, RoomMessage, RoomReaction, Reactions, Reacted, ReactFailed, Emoji,
                            RoomStatus, Messages, Threads, Opened, Posted, Note, Problem, Prepared, Finished, Stopped>;

  Kind kind;

  template <class K>
    requires std::is_constructible_v<Kind, K&&> && (!std::is_same_v<std::remove_cvref_t<K>, Event>)
  Event(K&& k) : kind(std::forward<K>(k)) {}

  // The number of the kind (0 Hello ... 24 Problem, then the broker's worker kinds).
  std::size_t number() const { return kind.index(); }
  bool for_broker() const;
  bool for_chat() const { return !for_broker(); }

  template <class K>
  bool is() const {
    return std::holds_alternative<K>(kind);
  }
  template <class K>
  const K* get() const {
    return std::get_if<K>(&kind);
  }
  template <class K>
  K* get() {
    return std::get_if<K>(&kind);
  }
};

// Whether the broker handles a kind itself; every other kind belongs to the transcript.
template <class K>
inline constexpr bool broker_kind = std::is_same_v<K, Event::Hello> || std::is_same_v<K, Event::Call> ||
                                    std::is_same_v<K, Event::Cancel> || std::is_same_v<K, Event::Replaced> ||
                                    std::is_same_v<K, Event::Released> || std::is_same_v<K, Event::Held> ||
                                    std::is_same_v<K, Event::Answer> || std::is_same_v<K, Event::RunDone> ||
                                    std::is_same_v<K, Event::BrowserDone> || std::is_same_v<K, Event::LinkDown> ||
                                    std::is_same_v<K, Event::Prepared> || std::is_same_v<K, Event::Finished>;

inline bool Event::for_broker() const {
  return std::visit([](const auto& k) { return broker_kind<std::remove_cvref_t<decltype(k)>>; }, kind);
}

// The UI channel: many senders (every core thread holds one), one receiver (the window's forwarder).
using EventSender = chan::Sender<Event>;
using EventReceiver = chan::Receiver<Event>;

inline std::pair<EventSender, EventReceiver> event_channel() { return chan::channel<Event>(); }

}  // namespace parvisel
