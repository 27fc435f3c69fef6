#pragma once
// One core session: the running lending machinery of one signed-in owner and one agent instance. It
// builds the UI channel, the service client, the agent link and its thread, the live relay's thread,
// the broker with the callbacks through which it answers, and runs the transcript's service requests.
// Threading: start(), Session::perform() and Session::open_first() run on the window's thread and never
// wait on the network; every request runs on a thread of a small pool that holds copies and shared
// handles only and answers with Events on the UI channel.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/app.hpp"
#include "core/chat/effect.hpp"
#include "core/config/config.hpp"
#include "core/event/event.hpp"
#include "core/link/link.hpp"
#include "core/live/relay.hpp"
#include "core/plane/plane.hpp"
#include "core/session/pool.hpp"
#include "core/session/reports.hpp"

namespace parvisel::session {

inline constexpr std::string_view kNotLentText =
    "nothing is shared, so this computer is not lent; parvisel share <name> <folder> first";

// The waits of the link and relay loops, and of a report for its gap; tests shorten or hold them.
struct Options {
  link::Timing link;
  live::Timing live;
  ReportLane::WaitUntil report_wait;
};

class Session {
 public:
  Session() = default;
  Session(Session&&) = default;
  Session& operator=(Session&&) = default;

  // Runs the transcript's requests in order of the list: quit and pause at once, each other on a worker.
  void perform(std::vector<chat::Effect> effects);
  // The transcript's queued requests, taken and run.
  void perform() { perform(app->chat.take_effects()); }
  // Opens the session's first thread on a worker: the one to reopen when it is still there, else the
  // newest chat, else a new one. A failure comes as a Problem marked Failed::What::Open, so the window can
  // ask again.
  void open_first(std::optional<std::int64_t> reopen, std::optional<std::string> name);
  // Says goodbye when connected (after the report still waiting for its gap), sets the stop flags of the
  // link and the relay and stops the broker's work. The two posts are bounded by the link's time-outs.
  void end();

  EventSender sender;
  std::shared_ptr<Plane> plane;
  std::shared_ptr<Link> link;
  std::int64_t instance = 0;
  bool lent = false;  // the link thread was started
  std::optional<EventReceiver> receiver;
  std::unique_ptr<App> app;
  // The broker's reports wait here for their turn.
  std::shared_ptr<ReportLane> reports;

 private:
  friend Session start(const Config&, std::int64_t, bool, bool, const Options&);
  // Runs the job on a worker; when none can start, `dropped` is sent in its place.
  void run(std::function<void()> job, std::optional<Event> dropped);

  std::shared_ptr<Pool> workers_;
};

// Builds the session from the loaded configuration. The link thread starts only when asked and when
// something is shared or the browser is lent; the relay thread only when asked.
Session start(const Config& config, std::int64_t instance, bool start_link, bool start_live,
              const Options& options = {});

// The hello the link sends with every stream request: compact JSON, base64 (URL-safe, no padding).
std::string hello(const Config& config);
std::string hello(const Config& config, std::string_view machine);

// The reply callback around a link: each post runs on a thread of the pool. A reply that does not
// arrive, or finds no thread to run on, is said once on the UI channel.
app::ReplyFn replier(std::shared_ptr<Link> link, EventSender events, std::shared_ptr<Pool> posts);
// The report callback: reports go on the lane, where a newer one replaces one not yet posted.
app::ReportFn reporter(std::shared_ptr<ReportLane> lane);

// The thread to open and this computer's seat in it: a new thread with the name, or the one chosen
// among the instance's threads (a new "Terminal" when none fits). Remembers the seat and the thread.
Result<std::pair<plane::Thread, std::string>> open_initial(const Plane& plane, std::int64_t instance,
                                                           std::optional<std::int64_t> reopen,
                                                           std::optional<std::string> name);
// The thread to reopen when listed, else the newest of kind "chat" (by updated_at as text, then last_seq,
// the later in the list on a tie); none when there is no chat.
std::optional<plane::Thread> choose(const std::vector<plane::Thread>& threads, std::optional<std::int64_t> reopen);
// The remembered seat of the thread, else a new one (then remembered).
Result<std::string> seat_for(const Plane& plane, std::int64_t thread_id);

}  // namespace parvisel::session
