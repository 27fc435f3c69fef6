// The lent browser's slot as the broker uses it: one worker per approved action holds the slot for the
// start and the action; the window's thread only ever tries it.
#include "core/app/app.hpp"
#include "core/config/config.hpp"

namespace parvisel::app {

namespace {

// Everything one browser action needs, copied from the broker when it was allowed.
struct BrowserJob {
  std::shared_ptr<browser::Slot> slot;
  std::shared_ptr<browser::Launcher> launcher;
  BrowserCfg settings;
  std::filesystem::path profile;
  std::string agent;
  std::shared_ptr<const SiteSignin> site_signin;
  Json args;
  std::uint64_t fence = 0;  // the slot's fence when the action was allowed
  Clock::time_point deadline;
  std::shared_ptr<std::atomic<bool>> claimed;  // set by whoever decides first: this job, or a withdrawal
};

struct BrowserOutcome {
  Result<Json> result;
  bool refused = false;    // the action was overtaken by a pause, release, hold or sign-in
  bool withdrawn = false;  // the agent took it back while it waited: no act, no answer
  std::string page;        // the page's address when it has a web host
};

// The answer of an action the owner overtook (a pause, release, hold or sign-in) since it was allowed;
// a sign-in gets the answer the broker gives while it lasts.
BrowserOutcome overtaken_by(std::string why) {
  const bool refused = why != kSigningIn;
  return {fail(std::move(why)), refused, false, {}};
}

// Whatever stopped the lending since the action was allowed, if anything did. A sign-in is asked first.
std::optional<std::string> stopped_since(const BrowserJob& job) {
  if (job.site_signin->on()) return std::string(kSigningIn);
  if (job.slot->fence() != job.fence) return job.slot->fence_reason();
  return std::nullopt;
}

BrowserOutcome act(const BrowserJob& job) {
  auto held = job.slot->hold_until(job.deadline);
  if (job.claimed->exchange(true)) return {fail("withdrawn"), false, true, {}};
  if (!held) return {fail("the browser stayed busy with another job until this request's deadline"), false, false, {}};
  // Taken again only now: whatever stopped the lending while this action waited still holds.
  if (auto why = stopped_since(job)) return overtaken_by(std::move(*why));
  if (auto started = start_browser(*held, job.settings, job.launcher.get(), job.profile); !started)
    return {fail(started.error()), false, false, {}};
  browser::Driver& driver = *held->browser();
  driver.set_bar_name(job.agent);
  // The running action looks at the fence while it waits on the browser and ends as soon as it moves,
  // with the reason it first saw: a later raise (the quit raises it again to keep the agent out) does
  // not change its answer.
  std::optional<std::string> stopped;
  const browser::Overtaken watch = [&]() -> std::optional<std::string> {
    if (!stopped && job.slot->fence() != job.fence) stopped = job.slot->fence_reason();
    return stopped;
  };
  BrowserOutcome out{driver.act(job.args, watch), false, false, {}};
  if (!stopped) stopped = stopped_since(job);
  if (stopped) out = overtaken_by(std::move(*stopped));
  if (driver.current_host()) out.page = driver.page_address();
  return out;
}

Event::BrowserDone ended(std::string what, const BrowserOutcome& out, std::uint64_t job) {
  using End = Event::BrowserDone::End;
  if (out.result) return {std::move(what), End::Done, {}, out.page, job};
  const std::string& why = out.result.error();
  return {std::move(what), browser::owner_holds_page(why) ? End::Held : End::Failed, why, out.page, job};
}

Json browser_body(const BrowserOutcome& out) {
  if (out.result) return Json{{"ok", true}, {"result", *out.result}};
  if (out.refused) return Json{{"ok", false}, {"denied", true}, {"error", out.result.error()}};
  return Json{{"ok", false}, {"error", out.result.error()}};
}

}  // namespace

Status start_browser(browser::Slot::Held& held, const BrowserCfg& settings, browser::Launcher* launcher,
                     const std::filesystem::path& profile) {
  std::unique_ptr<browser::Driver>& current = held.browser();
  if (current && current->alive()) return {};
  std::optional<std::filesystem::path> executable;
  if (launcher != nullptr) executable = launcher->find_executable(settings.path);
  if (!executable) return parvisel::fail("no Chrome or Chromium found on this computer");
  auto launched = launcher->launch(*executable, profile, settings.headless, settings.args);
  if (!launched) return parvisel::fail(launched.error());
  current = std::move(*launched);  // a dead browser that was here is dropped, which closes it
  return {};
}

void App::browser_run(const Pending& p, const std::string& by) {
  log_line("▶ " + p.what + " (" + by + ")");
  browser_activity = p.what;
  log_activity("browser", p.what, "started", by);

  Json args = p.args;
  const Json& seconds = json::at_or_null(args, "seconds");
  if (json::text_at(args, "action") == "point" && !seconds.is_number() && browser.point_secs != 0)
    args["seconds"] = browser.point_secs;
  // A script approved for the site on the page runs only while the page is still on that site.
  if (json::text_at(args, "action") == "eval" && args.is_object()) {
    args.erase("only_on");
    if (p.root) args["only_on"] = *p.root;
  }

  auto claimed = std::make_shared<std::atomic<bool>>(false);
  BrowserJob job{browser_slot, launcher,    browser,         config::dir() / "browser",
                 agent,        site_signin, std::move(args), browser_slot->fence(),
                 p.deadline,   claimed};
  if (!sender) {
    BrowserOutcome out = act(job);
    on_browser_done(ended(p.what, out, 0));
    reply(p.id, browser_body(out));
    return;
  }
  const std::uint64_t number = next_job();
  workers_.start(
      [job = std::move(job), id = p.id, what = p.what, session = session, reply = reply_fn, number, out = *sender] {
        BrowserOutcome done = act(job);
    // A closed channel drops it.
        (void)out.send(ended(what, done, number));
        if (session && reply && !done.withdrawn) reply(*session, id, browser_body(done));
      });
  browsing_.emplace(number, Browsing{p.id, p.what, std::move(claimed)});
}

void App::close_browser() { browser_slot->close_soon(); }

void App::bar(std::string_view state) { browser_slot->show_soon(agent, std::string(state)); }

void SiteSignin::begin(browser::Slot& slot) {
  open_.fetch_add(1);
  slot.raise_fence(std::string(kSigningIn));
}

void SiteSignin::end() {
  int open = open_.load();
  while (open > 0 && !open_.compare_exchange_weak(open, open - 1)) {
  }
}

Seen browser_seen(browser::Slot& slot) {
  auto held = slot.try_hold();
  if (!held) return {Seen::Busy, 0, {}};
  browser::Driver* driver = held->browser().get();
  if (driver == nullptr || !driver->alive_now()) return {Seen::None, 0, {}};
  return {Seen::Live, driver->devtools_port(), driver->target_id()};
}

}  // namespace parvisel::app
