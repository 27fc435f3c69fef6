#pragma once
// The broker's vocabulary: a question waiting for the owner, its bounds, and the callbacks through which
// the broker answers the agent.
// Plain values; any thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/link/link.hpp"
#include "core/policy/paths.hpp"
#include "core/policy/words.hpp"
#include "core/tools/plan.hpp"
#include "core/util/json.hpp"

namespace parvisel::app {

using Clock = std::chrono::steady_clock;

// Posts one answer to the agent on a thread of its own: link session id, request id, body.
using ReplyFn = std::function<void(std::string session, std::string id, Json body)>;
// Posts the status report on a thread of its own.
using ReportFn = std::function<void(std::string session, link::Report report)>;

using policy::Choice;
using policy::is_read_tool;
using policy::Level;
using policy::Mode;
using policy::Tool;
using policy::tool_named;
using policy::tool_word;
using policy::web_choice;

// One question waiting for the owner.
struct Pending {
  std::string id;
  // Given by the broker when the request is first queued, never reused: the agent chooses `id` and may
  // cancel a request and send another under the same one, so the owner's answer is matched by this.
  std::uint64_t serial = 0;
  Tool tool = Tool::Other;  // never Other: a call of no tool is answered before it waits
  std::string what;
  std::string preview;
  std::string command;  // the call's "command"
  std::optional<Mode> share_mode;  // a request to share a folder: the mode asked (lending the browser has none)
  std::optional<std::string> root;  // the share; for a browser question the site
  // A read's path as resolved on arrival; it counts only while fresh, before the request ever waited.
  std::optional<policy::Resolved> resolved;
  std::optional<tools::Plan> plan;  // none for the read tools
  Json args;
  Clock::time_point deadline;
  // Why the change cannot be carried out, kept from the agent until the owner answers, when telling it
  // would show what a folder holds to an agent that may not read there.
  std::optional<std::string> failure;
  // What it holds in memory, weighed when it asks for room among the questions; 0 until then (a change
  // being made ready with 0 here was not expected to be asked).
  std::size_t bytes = 0;
};

// The bytes a question holds: its texts, its change and its arguments.
std::size_t held_bytes(const Pending& pending);

// Questions waiting for the owner. Past either bound a new one is refused: an agent that sends faster than
// the owner answers would otherwise fill the memory, and every status report carries every question.
// A question holds its arguments and its change besides its preview (a 1 MiB write holds about 2 MiB), so
// the bytes bound counts all three.
inline constexpr std::size_t kWaitingMax = 200;
inline constexpr std::size_t kWaitingBytesMax = std::size_t{32} << 20;
inline constexpr std::string_view kTooManyWaiting =
    "too many requests are waiting for the owner; try again after the owner answers some";
// Every status report carries the id and the preview of every waiting question again, and a call or a
// cancel of a few bytes brings the next report: what the waiting questions put into one is bounded, so an
// agent cannot make each report megabytes long. An id must go back whole in the answer, so a longer one
// is dropped unanswered where the call arrives; ids a service gives are far shorter. The previews share
// kReportDetailsMax bytes as written in the report: the oldest go whole, the first that does not fit is
// cut there, and those after it tell only their size. kWaitingMax ids written at worst six bytes a byte,
// the previews and the notes of what was left out come to about 830 KiB at most.
inline constexpr std::size_t kIdMax = 256;
inline constexpr std::size_t kReportDetailsMax = std::size_t{512} << 10;
// The questions one answer lets through run this many at a time, one turn of the window's loop each, so a
// long queue never holds the window.
inline constexpr std::size_t kReleasedPerTurn = 8;

// What the agent is told of a request the owner's pause, or a site sign-in in the lent browser, stops.
inline constexpr std::string_view kPausedText = "the owner has paused their computer";
inline constexpr std::string_view kSigningIn =
    "the owner is signing in to a site in that browser right now, with you kept out of it; Parvisel gives it back "
    "when they are done. Wait, or ask them in chat.";

// The moment ms after now; never wraps, so a huge wait is simply "never", and 0 is "now".
Clock::time_point deadline_after(Clock::time_point now, std::uint64_t ms);

}  // namespace parvisel::app
