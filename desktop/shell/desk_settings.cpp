// The settings panel's and the side bar's side of the Desk: their models, the settings writes behind
// their controls, and what of them reaches the running session at once.
#include <algorithm>
#include <utility>

#include "core/app/pending.hpp"
#include "core/browser/address.hpp"
#include "core/policy/share.hpp"
#include "core/util/thread.hpp"
#include "desktop/shell/desk.hpp"
#include "desktop/shell/settings_rules.hpp"
#include "desktop/views/lending_line.hpp"
#include "desktop/views/settings_panel.hpp"
#include "desktop/views/side_bar.hpp"

namespace parvisel::shell {

namespace {

constexpr std::chrono::seconds BROWSER_SCAN_EVERY{1};
constexpr std::string_view NO_PICKER =
    "The folder picker could not open on this computer. Share a folder from a terminal instead: parvisel share "
    "<name> <folder> --mode ask";

void scan_job(chan::Sender<std::vector<views::BrowserChoice>> out, std::function<std::vector<browser::Installed>()> scan,
              Wake wake) {
  std::vector<views::BrowserChoice> found;
  for (const browser::Installed& b : scan()) found.push_back({b.name, b.program.string()});
  if (!out.send(std::move(found))) return;  // the Desk is gone
  if (wake) wake();
}

// The writer with its arguments, or none when the Desk was given none.
template <class Job, class... Args>
std::function<Status()> writer(const Job& job, Args... args) {
  if (!job) return {};
  return [&job, ... args = std::move(args)] { return job(args...); };
}

int level_rank(std::string_view level) {
  if (level == "allowed") return 2;
  if (level == "off") return 0;
  return 1;
}

}  // namespace

void Desk::open_settings() {
  settings_open = true;
  notice.reset();
  share_refusal.clear();
  kept_in_memory = false;
  kept_write_failure.clear();
  browsers_scanned_at.reset();
  poll_settings();
}

void Desk::poll_settings() {
  if (!settings_open || browser_scan || !options_.jobs.installed_browsers) return;
  const ui::Instant now = options_.clock();
  if (browsers_scanned_at && now - *browsers_scanned_at < BROWSER_SCAN_EVERY) return;
  browsers_scanned_at = now;
  auto [tx, rx] = chan::channel<std::vector<views::BrowserChoice>>();
  start_detached(scan_job, std::move(tx), options_.jobs.installed_browsers, wake_);
  browser_scan = jobs_.await(std::move(rx), [this](std::optional<std::vector<views::BrowserChoice>> found) {
    browser_scan.reset();
    if (!found || *found == installed_browsers) return;
    installed_browsers = std::move(*found);
    redraw();
  });
}

void Desk::keep_setting(const std::function<Status()>& store, const std::function<void(Config&)>& change) {
  if (!store) {
    change(config);
    return;
  }
  Status stored = store();
  if (stored) {
    if (auto fresh = Config::load_checked()) {
      config = std::move(*fresh);
      note_stored(stored);
      return;
    }
    stored = fail("");  // it went in, but the file no longer reads
  }
  // Never from Config::load here: an unreadable file would load as the defaults, and the copy would lose
  // the owner's sign-in and shares.
  change(config);
  note_stored(stored);
}

void Desk::note_stored(const Status& stored) {
  kept_in_memory = !stored;
  kept_write_failure.clear();
  if (stored || !Config::load_checked()) return;
  kept_write_failure = stored.error().empty() ? std::string("the write failed") : stored.error();
}

void Desk::hold(std::function<Status()> store) {
  if (kept_in_memory && store) held_writes.push_back(std::move(store));
}

void Desk::write_held() {
  if (held_writes.empty() || !Config::load_checked()) return;
  std::size_t written = 0;
  while (written < held_writes.size() && held_writes[written]()) ++written;
  held_writes.erase(held_writes.begin(), held_writes.begin() + static_cast<std::ptrdiff_t>(written));
}

void Desk::sync_shares(bool reconnect) {
  if (!session) return;
  session->app().restrict_shares(config.roots);
  if (reconnect && shares_differ(session->app().roots, config.roots)) connect();
}

// Shared folders.

void Desk::share_folder_dialog() {
  if (picking_folder) return;  // one picker at a time
  picking_folder = true;
  std::weak_ptr<Desk> weak = std::static_pointer_cast<Desk>(shared_from_this());
  auto done = [weak](std::optional<std::string> folder) {
    auto d = weak.lock();
    if (!d) return;
    d->picking_folder = false;
    if (folder) d->share_picked(*folder);
    d->redraw();
  };
  if (!options_.pick_folder || !options_.pick_folder(window_.data(), std::move(done))) {
    picking_folder = false;
    notice = std::string(NO_PICKER);
  }
}

void Desk::share_picked(const std::string& folder) {
  std::optional<std::string> refusal;
  const bool was_kept = kept_in_memory;
  const std::string was_failure = kept_write_failure;
  std::function<Status()> store;
  if (options_.jobs.store_share) store = [&] { return options_.jobs.store_share(folder, refusal); };
  // The copy gets the same checks when the file does not take the share.
  keep_setting(store, [&](Config& c) {
    if (auto shared = config::share(c, config::share_name_for(c, folder), folder, "ask"); !shared)
      refusal = std::move(shared.error());
  });
  if (refusal) {
    kept_in_memory = was_kept;  // nothing changed
    kept_write_failure = was_failure;
    // The panel shows it in its folder list; with the panel closed the notice does.
    if (settings_open) share_refusal = *refusal;
    else notice = *refusal;
    return;
  }
  share_refusal.clear();
  notice.reset();
  // Added from the side bar: no panel closes later to bring it to the session, so it goes now.
  if (!settings_open) sync_shares(!kept_in_memory);
}

void Desk::set_folder_mode(std::string share, std::string mode) {
  const auto before = std::find_if(config.roots.begin(), config.roots.end(), [&](const Root& r) { return r.name == share; });
  const bool lower = before != config.roots.end() && app::parse_mode(mode) < app::parse_mode(before->mode);
  auto store = writer(options_.jobs.store_folder_mode, share, mode);
  keep_setting(store, [&](Config& c) {
    for (Root& r : c.roots)
      if (r.name == share) r.mode = mode;
  });
  if (lower) hold(std::move(store));
  // A lower mode holds for the agent's next request; a higher one waits for the panel to close.
  sync_shares(false);
}

void Desk::unshare_folder(std::string share) {
  if (share == "handed") ++handed_stops;
  auto store = writer(options_.jobs.store_unshare, share);
  keep_setting(store, [&](Config& c) { std::erase_if(c.roots, [&](const Root& r) { return r.name == share; }); });
  hold(std::move(store));
  sync_shares(false);
}

// The lent browser.

void Desk::pick_browser(std::string executable) {
  keep_setting(writer(options_.jobs.store_browser_path, executable),
               [&](Config& c) { c.browser.path = executable; });
  if (session) session->app().browser.path = executable;
  // Session or not: the next one would go on with the browser lent now. Closed by the slot's own thread,
  // or by the worker that holds it as it lets go: never waited for here.
  browser_slot->close_soon();
}

void Desk::set_browser_capability(std::string key, std::string level) {
  const bool lower = level_rank(level) < level_rank(config.browser.level(key));
  auto store = writer(options_.jobs.store_browser_allow, key, level);
  keep_setting(store, [&](Config& c) { c.browser.allow[key] = level; });
  if (lower) hold(std::move(store));
  if (session) session->app().set_browser_level(key, level);
}

void Desk::set_point_secs(std::uint32_t seconds) {
  keep_setting(writer(options_.jobs.store_point_secs, seconds),
               [&](Config& c) { c.browser.point_secs = seconds; });
  if (session) session->app().browser.point_secs = seconds;
}

void Desk::set_browser_enabled(bool on) {
  auto store = writer(options_.jobs.store_browser_enabled, on);
  keep_setting(store, [&](Config& c) { c.browser.enabled = on; });
  if (!on) hold(std::move(store));
  if (!session) return;
  if (!session->core.lent) {
    connect();  // the link thread starts only when something is lent
    return;
  }
  App& app = session->app();
  app.browser.enabled = on;
  // Actions already handed to a worker were let through while it was lent.
  if (!on) app.browser_slot->raise_fence("the owner stopped sharing the browser");
  app.publish();
}

// Models.

ui::Element Desk::render_settings() {
  views::SettingsModel m;
  m.follow_system = follow_system;
  m.bubbles = bubbles;
  m.signed_in = !config.key.empty();
  m.account_email = config.account_email;
  m.folders.roots = config.roots;
  m.folders.refusal = share_refusal;
  m.browser.browser = config.browser;
  m.browser.installed = installed_browsers;
  m.kept_in_memory = kept_in_memory;
  m.kept_write_failure = kept_write_failure;
  return views::render_settings_panel(m, palette, *this);
}

ui::Element Desk::render_side() {
  views::SideBarModel m;
  m.signed_in = !config.key.empty();
  m.account_email = config.account_email;
  // While a session runs, what it shares now, which is what the agent reaches.
  const std::vector<Root>& roots = session ? session->app().roots : config.roots;
  for (const Root& r : roots) m.folders.push_back({r.name, r.mode});
  if (session) {
    App& app = session->app();
    m.session = views::SideSession{app.policy.paused, app.status, app.session.has_value()};
    views::LendingLineModel line;
    line.agent_name = app.agent;
    line.lending_on = app.browser.enabled;
    line.signing_in = site_signin;
    line.signin_host = signin_host;
    line.alive = last_page.lent;
    line.held = last_page.held;
    line.action = app.browser_activity;
    line.title = last_page.title;
    line.host = browser::host_of(last_page.url);
    m.browser_section = views::render_lending_line(line, palette, *this);
  }
  m.update = update_shown();
  return views::render_side_bar(std::move(m), palette, *this);
}

}  // namespace parvisel::shell
