// The settings panel: the writes behind its controls, what of them reaches the running session at once,
// and the browsers it offers.
#include "desktop/shell/settings_part.hpp"

#include <algorithm>
#include <utility>

#include "core/app/capability.hpp"
#include "core/app/pending.hpp"
#include "core/policy/share.hpp"
#include "core/util/thread.hpp"
#include "desktop/shell/desk.hpp"
#include "desktop/shell/settings_rules.hpp"
#include "desktop/views/settings_panel.hpp"

namespace parvisel::shell {

namespace {

constexpr std::chrono::seconds kBrowserScanEvery{1};

// A thread entry point: it owns its inputs for as long as it runs.
// NOLINTBEGIN(performance-unnecessary-value-param)
void scan_job(chan::Sender<std::vector<views::BrowserChoice>> out,
              std::function<std::vector<browser::Installed>()> scan, Wake wake) {
  // NOLINTEND(performance-unnecessary-value-param)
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

}  // namespace

void Settings::open() {
  open_ = true;
  ports_.notice.reset();
  share_refusal_.clear();
  kept_in_memory_ = false;
  kept_write_failure_.clear();
  scanned_at_.reset();
  poll();
}

void Settings::close() {
  open_ = false;
  ports_.notice.reset();
  share_refusal_.clear();
  // An unreadable file keeps the copy, with what was kept in memory; a connect would only stop at the file.
  write_held();
  auto fresh = Config::load_checked();
  if (fresh) ports_.config = std::move(*fresh);
  sync_shares(fresh.has_value());
}

void Settings::poll() {
  if (!open_ || scan_ || !ports_.writers.installed_browsers) return;
  const ui::Instant now = ports_.clock();
  if (scanned_at_ && now - *scanned_at_ < kBrowserScanEvery) return;
  scanned_at_ = now;
  auto [tx, rx] = chan::channel<std::vector<views::BrowserChoice>>();
  start_detached(scan_job, std::move(tx), ports_.writers.installed_browsers, ports_.wake);
  scan_ = ports_.jobs.await(std::move(rx), [this](std::optional<std::vector<views::BrowserChoice>> found) {
    scan_.reset();
    if (!found || *found == installed_browsers_) return;
    installed_browsers_ = std::move(*found);
    ports_.redraw();
  });
}

void Settings::keep_setting(const std::function<Status()>& store, const std::function<void(Config&)>& change) {
  if (!store) {
    change(ports_.config);
    return;
  }
  Status stored = store();
  if (stored) {
    if (auto fresh = Config::load_checked()) {
      ports_.config = std::move(*fresh);
      note_stored(stored);
      return;
    }
    stored = fail("");  // it went in, but the file no longer reads
  }
  // Never from Config::load here: an unreadable file would load as the defaults, and the copy would lose
  // the owner's sign-in and shares.
  change(ports_.config);
  note_stored(stored);
}

void Settings::note_stored(const Status& stored) {
  kept_in_memory_ = !stored;
  kept_write_failure_.clear();
  if (stored || !Config::load_checked()) return;
  kept_write_failure_ = stored.error().empty() ? std::string("the write failed") : stored.error();
}

void Settings::hold(std::function<Status()> store) {
  if (kept_in_memory_ && store) held_writes_.push_back(std::move(store));
}

void Settings::write_held() {
  if (held_writes_.empty() || !Config::load_checked()) return;
  std::size_t written = 0;
  while (written < held_writes_.size() && held_writes_[written]()) ++written;
  held_writes_.erase(held_writes_.begin(), held_writes_.begin() + static_cast<std::ptrdiff_t>(written));
}

void Settings::sync_shares(bool reconnect) {
  if (!ports_.session) return;
  ports_.session->app().restrict_shares(ports_.config.roots);
  if (reconnect && shares_differ(ports_.session->app().roots, ports_.config.roots)) ports_.reconnect();
}

// Shared folders.

bool Settings::begin_pick() {
  if (picking_folder_) return false;  // one picker at a time
  picking_folder_ = true;
  return true;
}

void Settings::share_picked(const std::string& folder) {
  std::optional<std::string> refusal;
  const bool was_kept = kept_in_memory_;
  const std::string was_failure = kept_write_failure_;
  std::function<Status()> store;
  if (ports_.writers.store_share) store = [&] { return ports_.writers.store_share(folder, refusal); };
  // The copy gets the same checks when the file does not take the share.
  keep_setting(store, [&](Config& c) {
    if (auto shared = config::share(c, config::share_name_for(c, folder), folder, config::Mode::Ask); !shared)
      refusal = std::move(shared.error());
  });
  if (refusal) {
    kept_in_memory_ = was_kept;  // nothing changed
    kept_write_failure_ = was_failure;
    // The panel shows it in its folder list; with the panel closed the notice does.
    if (open_)
      share_refusal_ = *refusal;
    else
      ports_.notice = *refusal;
    return;
  }
  share_refusal_.clear();
  ports_.notice.reset();
  // Added from the side bar: no panel closes later to bring it to the session, so it goes now.
  if (!open_) sync_shares(!kept_in_memory_);
}

void Settings::set_folder_mode(const std::string& share, config::Mode mode) {
  const std::vector<Root>& roots = ports_.config.roots;
  const auto before = std::find_if(roots.begin(), roots.end(), [&](const Root& r) { return r.name == share; });
  const bool lower = before != roots.end() && mode < before->mode.get();
  auto store = writer(ports_.writers.store_folder_mode, share, mode);
  keep_setting(store, [&](Config& c) {
    for (Root& r : c.roots)
      if (r.name == share) r.mode = mode;
  });
  if (lower) hold(std::move(store));
  // A lower mode holds for the agent's next request; a higher one waits for the panel to close.
  sync_shares(false);
}

void Settings::unshare_folder(std::string share) {
  if (share == "handed") ports_.handed_unshared();
  auto store = writer(ports_.writers.store_unshare, share);
  keep_setting(store, [&](Config& c) { std::erase_if(c.roots, [&](const Root& r) { return r.name == share; }); });
  hold(std::move(store));
  sync_shares(false);
}

// The lent browser.

void Settings::pick_browser(std::string executable) {
  keep_setting(writer(ports_.writers.store_browser_path, executable), [&](Config& c) { c.browser.path = executable; });
  if (ports_.session) ports_.session->app().browser.path = executable;
  // Session or not: the next one would go on with the browser lent now. Closed by the slot's own thread,
  // or by the worker that holds it as it lets go: never waited for here.
  ports_.browser_changed();
}

// The panel's rows are capabilities the session knows.
static_assert(std::ranges::all_of(views::kBrowserCapabilities, [](const views::BrowserCapability& row) {
  return std::ranges::any_of(app::kCapabilities, [&](const app::Capability& c) { return c.name == row.key; });
}));

void Settings::set_browser_capability(const std::string& key, config::Level level) {
  if (!app::capability_named(key)) return;
  const bool lower = level < ports_.config.browser.level(key);
  auto store = writer(ports_.writers.store_browser_allow, key, level);
  keep_setting(store, [&](Config& c) { c.browser.set_level(key, level); });
  if (lower) hold(std::move(store));
  if (ports_.session) ports_.session->app().set_browser_level(key, level);
}

void Settings::set_point_secs(std::uint32_t seconds) {
  keep_setting(writer(ports_.writers.store_point_secs, seconds), [&](Config& c) { c.browser.point_secs = seconds; });
  if (ports_.session) ports_.session->app().browser.point_secs = seconds;
}

void Settings::set_browser_enabled(bool on) {
  auto store = writer(ports_.writers.store_browser_enabled, on);
  keep_setting(store, [&](Config& c) { c.browser.enabled = on; });
  if (!on) hold(std::move(store));
  if (!ports_.session) return;
  if (!ports_.session->core.lent) {
    ports_.reconnect();  // the link thread starts only when something is lent
    return;
  }
  App& app = ports_.session->app();
  app.browser.enabled = on;
  // Actions already handed to a worker were let through while it was lent.
  if (!on) app.browser_slot->raise_fence("the owner stopped sharing the browser");
  app.publish();
}

views::SettingsModel Settings::model() const {
  views::SettingsModel m;
  const Config& config = ports_.config;
  m.signed_in = !config.key.empty();
  m.account_email = config.account_email;
  m.folders.roots = config.roots;
  m.folders.refusal = share_refusal_;
  m.browser.path = config.browser.path;
  m.browser.point_secs = config.browser.point_secs;
  m.browser.levels = views::capability_levels(config.browser);
  m.browser.installed = installed_browsers_;
  m.kept_in_memory = kept_in_memory_;
  m.kept_write_failure = kept_write_failure_;
  return m;
}

}  // namespace parvisel::shell
