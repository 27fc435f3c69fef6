#pragma once
// The request broker: where the agent's requests meet the sharing policy, the owner's answers and the
// tools. Every request ends as a transcript note, an activity line, a line of log.jsonl and an answer
// over the link.
// Threading: an App is used on the window's thread only and holds no lock of its own. Slow work (commands,
// git, documents, diffs, writes, browser actions) runs on the App's workers, which hold copies and shared
// handles only and answer with Events through `sender`; the window's thread never waits for them, nor for
// the browser slot.
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/log_file.hpp"
#include "core/app/pending.hpp"
#include "core/app/workers.hpp"
#include "core/browser/driver.hpp"
#include "core/browser/launcher.hpp"
#include "core/browser/slot.hpp"
#include "core/chat/chat.hpp"
#include "core/config/config.hpp"
#include "core/event/event.hpp"
#include "core/link/link.hpp"
#include "core/policy/decide.hpp"
#include "core/policy/share.hpp"
#include "core/tools/run.hpp"
#include "core/util/thread_check.hpp"

namespace parvisel::app {

inline constexpr std::size_t kActivityMax = 500;

// The owner signing in to sites on the lent browser's profile with the agent kept out. One per process,
// shared by the shell's lending jobs and every session's broker, so a broker made meanwhile refuses too.
// It counts the sign-ins begun and not yet ended: a sign-in's end that lands after the next one began
// keeps the agent out. Any thread.
class SiteSignin {
 public:
  bool on() const { return open_.load() > 0; }
  // From now on every browser request is refused, and actions already let through never run.
  void begin(browser::Slot& slot);
  // Ends one begin; the agent is let in again when none is left.
  void end();

 private:
  std::atomic<int> open_{0};
};

// A yes to share a folder the session does not share, on its way to config.json: the name its write chose
// and its outcome, filled on the saver before the outcome comes back.
struct GrantedShare {
  std::string name;
  config::ShareGrant grant;
  // The last yes before it for the same folder that may have stored, whose write runs first. Set before
  // the write is posted; then read and cut short by the saver only.
  std::shared_ptr<const GrantedShare> earlier;
};
// The newest such yes of each folder, while its write is on its way; kept by the window for every session,
// whose writes all go through one saver. Window's thread.
using NewShares = std::map<std::string, std::weak_ptr<const GrantedShare>>;
// The owner made a choice for `folder`: a later yes for it no longer goes by one still on its way.
void forget_new_share(NewShares& shares, const std::filesystem::path& folder);

// A command or git run going on a worker.
struct Running {
  std::string what;
  tools::RunPid pid;
  std::uint64_t job = 0;
  std::optional<std::string> root;  // the share it runs in
};

class App {
 public:
  App(std::string agent, std::string machine, std::vector<Root> roots, ReplyFn reply,
      std::optional<std::filesystem::path> log_path);
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Stops every run and waits (at most a second) for the workers.
  ~App();

  // One event of the UI channel: the broker's kinds here, the transcript's in `chat`.
  void on_event(Event event);

  // Traces (transcript, activity list, log.jsonl) and answers.
  void say(const std::string& text);
  void log_line(const std::string& text);
  void log_activity(std::string_view tool, std::string_view what, std::string_view outcome, std::string_view by);
  void reply(std::string_view id, Json body);
  void refuse(std::string_view id, std::string_view tool, std::string_view what, std::string_view why,
              std::string_view by);
  void fail(std::string_view id, std::string_view tool, std::string_view what, std::string_view why);
  // Sends the status report when it changed since the last one.
  void publish();

  // Owner questions. answer() settles the front question, and only when it is still the one with `id`
  // (the window may show a question that has gone meanwhile).
  void answer(std::string_view id, Choice choice);
  void settle(std::size_t position, Choice choice, std::string_view source);
  // Drops the questions whose deadline has come, says how many and returns their number.
  std::size_t expire(Clock::time_point now);
  std::optional<std::size_t> position_of(std::string_view id) const;
  bool has_browser_question() const;
  void toggle_pause();
  // Runs the next few of the questions an answer let through (the first few ran with the answer); true
  // while more wait, for the window to call again on its next turn.
  bool run_released();

  // Approved work.
  void execute(Pending pending, std::string by);
  void finish(std::string_view id, std::string_view tool, std::string_view what, std::string_view by,
              Result<Json> result);
  void stop_running(std::string_view reason, std::string_view by);

  // Folder access and browser lending requests.
  void request_access(std::string id, const Json& args, std::uint64_t deadline_ms);
  void grant_share(Pending pending, Mode mode, std::string_view source);
  // The owner's restrictions from the settings take hold now: a share missing from `stored` (or stored
  // for another folder) is no longer reached, one stored with a lower mode takes that mode. In each its
  // runs stop, its grants until quit end and its waiting requests are decided again. Shares added or
  // raised are left as they are (they come with the next session).
  void restrict_shares(const std::vector<Root>& stored);
  // The owner set the mode of the share `name` of `folder` (none: stopped sharing it) in the settings. A
  // yes to share that folder higher, still on its way to config.json, is refused: the file takes this
  // choice after it. True when one was.
  bool share_chosen(std::string_view name, const std::filesystem::path& folder, std::optional<Mode> mode);
  // The owner set a browser capability's level in the settings: the next request is decided by it, and
  // below "allowed" the grant until quit ends and waiting requests it now refuses are turned away. A yes
  // "from now on" still on its way to config.json no longer keeps the capability (the file takes this
  // choice after it) but still answers its request; true when there was one.
  bool set_browser_level(std::string_view capability, Level level);
  // The owner lent the browser or took it back in the settings; taken back, actions already handed to a
  // worker never act and answers still being kept for it are refused.
  void set_browser_lent(bool on);

  // Browser requests.
  void browser_request(std::string id, const Json& args, std::uint64_t deadline_ms);
  bool browser_level(std::string_view action) const;
  void set_page(std::string_view url, std::string_view title);
  void browser_run(const Pending& pending, const std::string& by);
  void close_browser();
  void bar(std::string_view state);

  // Stops every run and every browser action not yet begun, then waits at most a second for the workers.
  void shutdown();

  Chat chat;
  std::optional<EventSender> sender;
  std::string agent;
  std::string machine;
  std::vector<Root> roots;
  std::string status = "connecting…";
  std::deque<std::string> activity;
  std::uint64_t activity_count = 0;
  std::deque<Pending> queue;
  BrowserCfg browser;
  std::string browser_activity;
  std::string last_page_address;
  std::optional<std::string> session;
  std::optional<std::pair<std::string, std::string>> page;
  std::optional<link::Report> last_report;
  std::optional<std::filesystem::path> log_path;
  policy::Session policy;
  std::map<std::string, Running> running;
  std::set<std::string> capabilities;
  std::shared_ptr<browser::Slot> browser_slot = std::make_shared<browser::Slot>();
  // The shell's, shared with every session.
  std::shared_ptr<SiteSignin> site_signin = std::make_shared<SiteSignin>();
  std::shared_ptr<NewShares> new_shares = std::make_shared<NewShares>();
  // The real browser unless a test puts its own in; none: no browser can be found.
  std::shared_ptr<browser::Launcher> launcher = std::make_shared<browser::ChromiumLauncher>();
  ReplyFn reply_fn;
  std::optional<ReportFn> reporter;
  // What an owner's answer keeps in config.json (a capability allowed from now on, a lent browser, a
  // shared folder): the write, and the same change for a copy of the file once the write is in.
  struct ConfigWrite {
    enum Setting { Lent, Capability, Share };
    Setting setting = Lent;
    std::string name;              // the capability, or the share raised (empty for a new share)
    std::filesystem::path folder;  // Share
    // `view`: the owner's latest choices, the file's content with those it has not taken yet.
    std::function<Status(const Config& view)> write;
    std::function<void(Config&)> change;
    // Share: the name the write used, read once it has run.
    std::function<std::string()> written_name;
  };
  // Runs the write, then `done` with its outcome on this object's thread. None: here and now, with the
  // file as the view. The window hands the write to its saver with its copy as the view, never waiting for
  // the file's lock, and calls `done` from its poll.
  using SaveDone = std::function<void(const Status&)>;
  std::function<void(ConfigWrite write, SaveDone done)> save_config;
  bool quit = false;
  bool web_answers = false;
  // Paused from the web: refused like the owner's own pause until the web resumes it; the owner's pause
  // (`policy.paused`) is theirs to lift and is not touched.
  bool held = false;

 private:
  // Queues a request for the owner, giving it its serial the first time.
  void enqueue(Pending p);
  // Whether a new question fits among those waiting; when it does not, the agent is told so.
  bool room_for(Pending& p);
  std::uint64_t serials_ = 0;
  bool released_due_ = false;

  // A request handed to a worker, waiting for its Event::Finished.
  struct Flight {
    std::string id;
    Tool tool;
    std::string what;
    std::string by;
    std::optional<std::string> session;  // the one it was asked in, as a run's
  };
  // A browser action handed to a worker, waiting (for the slot) or acting until its Event::BrowserDone.
  struct Browsing {
    std::string id;
    std::string what;
    // Shared with its worker: the first to claim it (the worker to act, the agent's cancel to withdraw) wins.
    std::shared_ptr<std::atomic<bool>> claimed;
  };

  // Link events.
  void on_hello(Event::Hello e);
  void on_call(Event::Call e);
  void on_cancel(const Event::Cancel& e);
  void on_replaced(const Event::Replaced& e);
  void on_released();
  void on_held(const Event::Held& e);
  void on_answer(const Event::Answer& e);
  void on_run_done(const Event::RunDone& e);
  void on_browser_done(const Event::BrowserDone& e);
  void on_link_down(const Event::LinkDown& e);
  void on_prepared(Event::Prepared e);
  void on_finished(Event::Finished e);

  // Tool calls.
  void save_part(const std::string& id, const Json& args);
  void tool_call(Event::Call call);
  void unknown_tool(const Event::Call& call);
  void prepare_failed(std::string_view id, std::string_view tool, std::string_view what, std::string_view error);
  void prepared(Pending pending, Result<tools::Prepared> result);
  void decide(Pending pending);
  policy::Verdict verdict_for(const Pending& pending) const;
  bool reads_need_yes(const std::optional<std::string>& root) const;
  void ask(Pending pending);

  // Questions.
  // Who stopped the agent: "pause" for the owner here, "owner (web)" for a hold from the web; none.
  std::optional<std::string_view> paused_by() const;
  void refuse_waiting(std::string_view by);
  void grant(const Pending& pending, std::string_view source);

  // An answer out of the queue whose config.json write is under way. The agent hears once the file has
  // it; until then the answer is reached by what reaches a question: a pause, a withdrawal, the link's
  // end, the deadline, a restriction of what it grants. Each answers it there and then, and the write's
  // outcome then finds nothing to do (the file keeps the owner's yes for the next session).
  struct Keeping {
    enum Kind { LendBrowser, AllowFromNowOn, ShareFolder };
    Kind kind = LendBrowser;
    Pending pending;
    std::string source;                   // " (from the web)" or empty
    std::optional<std::string> session;   // the link session it was asked in
    std::string capability;               // AllowFromNowOn
    Mode mode = Mode::Read;               // ShareFolder
    // ShareFolder: the name the write chose and its outcome, filled on the saver before `done`.
    std::shared_ptr<GrantedShare> share;
  };
  void keep(Keeping keeping, ConfigWrite write);
  void kept(std::uint64_t ticket, const Status& saved);
  void lent(const Keeping& keeping, const Status& saved);
  void allowed_from_now_on(Keeping keeping, const Status& saved);
  void shared(const Keeping& keeping);
  // Takes every kept answer `which` picks out of the stage, answering each with `answer`; how many.
  std::size_t drop_kept(const std::function<bool(const Keeping&)>& which, const std::function<void(Keeping&)>& answer);
  bool keeps(std::string_view id) const;
  std::map<std::uint64_t, Keeping> keeping_;
  std::uint64_t keep_tickets_ = 0;
  // Expires with the App: a write's outcome that comes back later finds it gone.
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);

  void redecide();
  bool release_slice();
  // Why a browser request cannot go on now: refused (by "policy" or "pause") or failed (signing in).
  struct BrowserStop {
    std::string why;
    std::string by;  // empty for a failure
  };
  std::optional<BrowserStop> browser_gate(const Pending& pending) const;
  void turn_away(const Pending& pending, const BrowserStop& stop);
  void drop_questions(std::string_view outcome, std::string_view by);
  void idle_unless_browser_question();

  // Work.
  bool busy(std::string_view id) const;
  bool runs_here(const Pending& pending) const;
  void carry_out(Pending pending, std::string by);
  // finish()'s traces; the body for the agent.
  Json finished(std::string_view tool, std::string_view what, std::string_view by, Result<Json> result);
  void start_run(Pending pending, const std::string& by);

  std::uint64_t next_job() { return ++jobs_; }

  Workers workers_;
  std::map<std::uint64_t, Pending> preparing_;
  std::map<std::uint64_t, Flight> in_flight_;
  std::map<std::uint64_t, Browsing> browsing_;
  std::uint64_t jobs_ = 0;
  LogFile log_file_;
  // The window's, bound at the first checked call.
  ThreadCheck owner_thread_;
};

// The mode of the named share; Read for none or an unknown name.
Mode root_mode(const std::vector<Root>& roots, const std::optional<std::string>& name);
// The one-line outcome of a command or git run from its run result.
std::string run_outcome(const Json& result);
// The label of the "until you quit" answer.
std::string choice_label(Tool tool, const std::optional<std::string>& folder);
// "{:02}:{:02}:{:02}Z" of the UTC time of day of these seconds since the epoch (negative counts as 0).
std::string time_of_day(std::int64_t unix_seconds);
// A path as the owner reads it: the home folder, when the path is it or lies below it, becomes "~".
std::string shown_path(std::string_view path, std::string_view home);

// Starts (or keeps) the lent browser in the held slot.
Status start_browser(browser::Slot::Held& held, const BrowserCfg& settings, browser::Launcher* launcher,
                     const std::filesystem::path& profile);

struct Seen {
  enum Kind { Busy, None, Live };
  Kind kind = None;
  std::uint16_t port = 0;
  std::string target;
};
// What the shell's browser panel can reach now; never waits for the slot.
Seen browser_seen(browser::Slot& slot);

}  // namespace parvisel::app

namespace parvisel {
using app::App;
}  // namespace parvisel
