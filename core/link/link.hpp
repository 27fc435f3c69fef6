#pragma once
// The agent link: the event stream over which the agent sends its requests, the heartbeats, and every
// post this computer makes to the agent (replies, reports, approvals, goodbye, the cloud browser's calls).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/event/event.hpp"
#include "core/util/http.hpp"
#include "core/util/json.hpp"
#include "core/util/result.hpp"

namespace parvisel::link {

using Clock = std::chrono::steady_clock;

// Where the link endpoints are and the token they take.
struct Access {
  std::string api_base;
  std::string token;
  Clock::time_point expiry;
};

// The status of this computer that the broker publishes.
struct Report {
  std::vector<std::pair<std::string, std::string>> asks;   // request id, detail
  std::vector<std::pair<std::string, std::string>> roots;  // share name, mode
  std::optional<std::pair<std::string, std::string>> page;  // url, title of the lent browser's page
  bool paused = false;
  bool browser = false;
};

// How much of a text fits in `room` bytes once written in a JSON string of a post (quotes left out):
// its longest prefix that does, never cutting a character, and the bytes that prefix takes written. A byte
// that is not UTF-8 is counted as the replacement character it is written as.
struct Fit {
  std::size_t bytes = 0;
  std::size_t written = 0;
};
Fit fitting_prefix(std::string_view text, std::size_t room);

// The clock and the sleep of the link's loops (reconnect waits, heartbeats, access expiry).
struct Timing {
  std::function<Clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
};

class Link {
 public:
  // Reads PARVISEL_API_BASE and PARVISEL_TOKEN once: when both are set, non-empty UTF-8, the link uses
  // them directly instead of attaching with the account key.
  static std::shared_ptr<Link> create(std::string_view base, std::string key, std::int64_t instance_id,
                                      Timing timing = {});

  Link(std::string_view base, std::string key, std::int64_t instance_id, Timing timing);
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // The cached access, renewed 90 s before it expires; concurrent callers wait for one renewal.
  Result<Access> access();
  void forget_access();
  // POST api base/desk/reply; any answer below 400 is success.
  Status post_reply(const Json& body);

  // The link thread: holds the stream open, sends an Event for each stream event, starts heartbeats
  // and reconnects with back-off, until stopped, released or replaced.
  static void run(const std::shared_ptr<Link>& link, EventSender events, std::string hello);
  // The heartbeat thread of one connection: beats every interval until the connection has ended or a
  // beat is refused with 409.
  void start_beats(const std::shared_ptr<std::atomic<bool>>& ended, std::chrono::milliseconds interval,
                   const std::string& session);

  // The answer to one request: the result's keys, then "session" and "id".
  Status reply(std::string_view session, std::string_view request_id, Json result);
  // Outcomes dropped: the next report or the shutdown follows anyway.
  void report(std::string_view session, const Report& report);
  void bye(std::string_view session);
  // The owner's choice on a question of an agent run.
  Status approve(std::string_view run_id, std::string_view request_id, std::string_view choice);
  // The cloud browser's calls: any JSON answer is the result, whatever its status.
  Result<Json> agent_post(std::string_view path, const Json& body);
  Result<std::unique_ptr<http::Stream>> agent_stream(std::string_view path, const std::atomic<bool>* stop = nullptr);

  // Set once when the owner disconnects: the loop ends and replies are refused.
  void stop() { stopped_ = true; }
  bool stopped() const { return stopped_; }

 private:
  struct Down {
    std::string why;
  };
  enum class Ended { Stopped, Finished };
  // One connection: how it ended, or why it failed.
  std::variant<Ended, Down> connect_once(const std::shared_ptr<Link>& self, const EventSender& events,
                                         const std::string& hello, const std::shared_ptr<std::atomic<bool>>& ended);
  void pause(std::chrono::milliseconds ms) const;

  std::string base_;
  std::string key_;
  std::int64_t instance_id_;
  std::optional<std::pair<std::string, std::string>> direct_;  // api base, token
  Timing timing_;
  http::Agent stream_agent_;
  http::Agent post_agent_;
  std::mutex access_mu_;
  std::optional<Access> access_;
  std::atomic<bool> stopped_{false};
};

// The heartbeat interval a "hello" asks for: "beat_ms" kept within 1000..60000 ms; 20000 ms when it is
// missing or not an unsigned integer.
std::chrono::milliseconds beat_interval(const Json& hello);

// The Event for one stream event and its data (null when the data was not JSON); nothing for names the
// link does not know.
std::optional<Event> event_of(std::string_view name, const Json& data);

// The data of a stream event as JSON; null when it is not JSON.
Json event_data(std::string_view data);

}  // namespace parvisel::link

namespace parvisel {
using link::Link;
}  // namespace parvisel
