// The settings panel: the writes behind its controls, what of them reaches the running session at once,
// and the browsers it offers.
#include "desktop/shell/settings_part.hpp"

#include <algorithm>
#include <memory>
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

// The writer with its arguments, or none when the Desk was given none. It runs on the saver's worker:
// the writer and its arguments are copies.
template <class Job, class... Args>
std::function<Status()> writer(const Job& job, Args... args) {
  if (!job) return {};
  return [job, ... args = std::move(args)] { return job(args...); };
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
  post_held();
  // The reload reads config.json: it waits for every write posted before, never on the window's thread.
  ports_.saves.after_queue([this] { reload(); });
}

void Settings::reload() {
  // An unreadable file keeps the copy, with what was kept in memory; a connect would only stop at the file.
  auto fresh = Config::load_checked();
  if (fresh) {
    overlay(*fresh);
    ports_.config = std::move(*fresh);
  }
  sync_shares(fresh.has_value());
  ports_.redraw();
}

void Settings::poll() {
  refresh_copy();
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

void Settings::keep_setting(const std::string& kind, const std::function<Status()>& store,
                            std::function<void(Config&)> change, bool restricting, Then then) {
  change(ports_.config);
  // A choice in place of a restriction the file has not taken yet is compared with a copy that already
  // has that restriction, not with the file: it is kept as one too, so the file's higher value never
  // comes back through it.
  restricting = restricting ||
                std::ranges::any_of(unlanded_, [&](const Unlanded& u) { return u.kind == kind && u.restricting; });
  forget(kind);
  if (!store) {
    if (then) then(Status{});
    return;
  }
  const std::uint64_t serial = ++posts_;
  unlanded_.push_back({kind, serial, std::move(change), store, restricting, false});
  ports_.saves.post(kind, store, [this, serial, then = std::move(then)](const Status& outcome) {
    Status stored = outcome;
    if (stored && !Config::load_checked()) stored = fail("");  // it went in, but the file no longer reads
    copy_due_ = copy_due_ || stored;
    note_stored(stored);
    // Only the newest post of its kind is still listed: an older one's outcome changes nothing here.
    auto it = std::ranges::find(unlanded_, serial, &Unlanded::serial);
    if (it != unlanded_.end()) {
      if (stored || !it->restricting)
        unlanded_.erase(it);  // a refused raise holds in the copy until the next load, as it always did
      else
        it->refused = true;  // written again later, and laid over every load until the file takes it
    }
    if (then) then(stored);
    ports_.redraw();
    refresh_copy();
  });
}

namespace {

// Whether a settings write of `kind` is of the setting a yes keeps (the share or capability `name`).
bool of_setting(App::ConfigWrite::Setting setting, const std::string& name, const std::string& kind) {
  switch (setting) {
    case App::ConfigWrite::Lent: return kind == "browser-enabled";
    case App::ConfigWrite::Capability: return kind == "allow:" + name;
    case App::ConfigWrite::Share: return !name.empty() && (kind == "mode:" + name || kind == "unshare:" + name);
  }
  return false;
}

}  // namespace

std::uint64_t Settings::answering(const App::ConfigWrite& yes) {
  const std::uint64_t ticket = ++yeses_;
  // A new share takes the name the owner's view gives its folder, unless the file has given that name to
  // another folder: answer_written goes by the name it took.
  const std::string name = yes.setting == App::ConfigWrite::Share && yes.name.empty()
                               ? config::granted_share_name(ports_.config, yes.folder)
                               : yes.name;
  // Until the file has the yes they still hold over every load; a "Done" meanwhile does not post them
  // again, which would land after the yes and undo it.
  for (Unlanded& u : unlanded_)
    if (of_setting(yes.setting, name, u.kind)) u.replaced_by.push_back(ticket);
  return ticket;
}

void Settings::answer_written(std::uint64_t ticket, const Status& written, App::ConfigWrite::Setting setting,
                              const std::string& name, const std::function<void(Config&)>& change) {
  // What the yes replaces goes once the file has it; otherwise it holds again, unless another yes still
  // may replace it.
  std::erase_if(unlanded_, [&](Unlanded& u) {
    const auto it = std::ranges::find(u.replaced_by, ticket);
    if (it == u.replaced_by.end()) return false;
    if (written && of_setting(setting, name, u.kind)) return true;
    u.replaced_by.erase(it);
    return false;
  });
  if (!written) return;
  change(ports_.config);
  // Restrictions made since the answer are written after it.
  overlay(ports_.config);
  copy_due_ = true;
  refresh_copy();
}

void Settings::shared_again(const std::string& name) {
  forget("unshare:" + name);
  forget("mode:" + name);
}

void Settings::forget(const std::string& kind) {
  std::erase_if(unlanded_, [&](const Unlanded& u) { return u.kind == kind; });
}

void Settings::refresh_copy() {
  // Only once no write is on its way: a copy from a file still without the later changes would lose them
  // until their own outcomes. Never from Config::load: an unreadable file would load as the defaults, and
  // the copy would lose the owner's sign-in and shares.
  if (!copy_due_ || !ports_.saves.idle()) return;
  copy_due_ = false;
  if (auto fresh = Config::load_checked()) {
    overlay(*fresh);
    ports_.config = std::move(*fresh);
    // A session that started from the file before a restriction reached it takes it now.
    sync_shares(false);
    lower_browser_levels();
    ports_.redraw();
  }
}

void Settings::note_stored(const Status& stored) {
  kept_in_memory_ = !stored;
  kept_write_failure_.clear();
  if (stored || !Config::load_checked()) return;
  kept_write_failure_ = stored.error().empty() ? std::string("the write failed") : stored.error();
}

void Settings::overlay(Config& loaded) const {
  // Only restrictions: a share or a raise reaches the copy from the file once it is in (refresh_copy).
  for (const Unlanded& u : unlanded_)
    if (u.restricting) u.change(loaded);
}

void Settings::settle(Config& loaded) {
  post_held();
  overlay(loaded);
}

void Settings::post_held() {
  // Each goes as the write it was: one the file takes now is no longer listed, one it does not stays.
  for (Unlanded& u : unlanded_) {
    if (!u.refused || !u.restricting || !u.replaced_by.empty()) continue;
    u.refused = false;
    ports_.saves.post(u.kind, u.store, [this, serial = u.serial](const Status& stored) {
      auto it = std::ranges::find(unlanded_, serial, &Unlanded::serial);
      if (it == unlanded_.end()) return;
      if (stored)
        unlanded_.erase(it);
      else
        it->refused = true;
    });
  }
}

void Settings::sync_shares(bool reconnect) {
  if (!ports_.session) return;
  ports_.session->app().restrict_shares(ports_.config.roots);
  if (reconnect && shares_differ(ports_.session->app().roots, ports_.config.roots)) ports_.reconnect();
}

void Settings::lower_browser_levels() {
  if (!ports_.session) return;
  App& app = ports_.session->app();
  for (const auto& [key, word] : ports_.config.browser.allow) {
    // A word of no level asks, as it does once stored.
    const config::Level level = config::level_named(word).value_or(config::Level::Ask);
    if (level < app.browser.level(key)) (void)app.set_browser_level(key, level);
  }
}

// Shared folders.

bool Settings::begin_pick() {
  if (picking_folder_) return false;  // one picker at a time
  picking_folder_ = true;
  return true;
}

void Settings::share_picked(const std::string& folder) {
  // The copy's checks answer at once; the file's own, under its lock, answer with the write.
  Config shared_copy = ports_.config;
  const std::string name = config::share_name_for(shared_copy, folder);
  if (auto shared = config::share(shared_copy, name, folder, config::Mode::Ask); !shared) {
    refuse_share(shared.error());
    return;
  }
  share_refusal_.clear();
  ports_.notice.reset();
  // A mode still waiting under this name was for a folder unshared since (an unshare still waiting stays:
  // the file may still hold that folder under the name).
  forget("mode:" + name);
  auto refusal = std::make_shared<std::optional<std::string>>();
  std::function<Status()> store;
  if (ports_.writers.store_share)
    store = [store_share = ports_.writers.store_share, folder, refusal] { return store_share(folder, *refusal); };
  keep_setting(
      "share:" + folder, store, [name, folder](Config& c) { (void)config::share(c, name, folder, config::Mode::Ask); },
      false,
      [this, refusal](const Status& stored) {
        if (*refusal) {
          // The file holds what the copy did not (another copy of the program shared meanwhile).
          if (auto fresh = Config::load_checked()) {
            overlay(*fresh);
            ports_.config = std::move(*fresh);
          }
          refuse_share(**refusal);
          return;
        }
        // Added from the side bar: no panel closes later to bring it to the session, so it goes now.
        if (!open_) sync_shares(stored.has_value());
      });
}

void Settings::refuse_share(const std::string& refusal) {
  // The panel shows it in its folder list; with the panel closed the notice does.
  if (open_)
    share_refusal_ = refusal;
  else
    ports_.notice = refusal;
}

void Settings::set_folder_mode(const std::string& share, config::Mode mode) {
  const std::vector<Root>& roots = ports_.config.roots;
  const auto before = std::find_if(roots.begin(), roots.end(), [&](const Root& r) { return r.name == share; });
  const std::filesystem::path folder = before != roots.end() ? std::filesystem::path(before->path)
                                                             : std::filesystem::path();
  if (ports_.folder_chosen) ports_.folder_chosen(folder);
  // A yes to share it higher may still be on its way to the file, which the copy does not show yet: a
  // choice that takes it back is a restriction all the same.
  const bool took_back = ports_.session && ports_.session->app().share_chosen(share, folder, mode);
  const bool lower = (before != roots.end() && mode < before->mode.get()) || took_back;
  keep_setting(
      "mode:" + share, writer(ports_.writers.store_folder_mode, share, mode),
      [share, mode](Config& c) {
        for (Root& r : c.roots)
          if (r.name == share) r.mode = mode;
      },
      lower);
  // A lower mode holds for the agent's next request; a higher one waits for the panel to close.
  sync_shares(false);
}

void Settings::unshare_folder(std::string share) {
  if (share == "handed") ports_.handed_unshared();
  forget("mode:" + share);  // a held mode must not come back on a folder shared again under this name
  const auto shared = std::ranges::find(ports_.config.roots, share, &Root::name);
  const std::filesystem::path folder = shared != ports_.config.roots.end() ? std::filesystem::path(shared->path)
                                                                           : std::filesystem::path();
  if (ports_.folder_chosen) ports_.folder_chosen(folder);
  if (ports_.session) (void)ports_.session->app().share_chosen(share, folder, std::nullopt);
  keep_setting(
      "unshare:" + share, writer(ports_.writers.store_unshare, share),
      [share](Config& c) { std::erase_if(c.roots, [&](const Root& r) { return r.name == share; }); }, true);
  sync_shares(false);
}

// The lent browser.

void Settings::pick_browser(const std::string& executable) {
  keep_setting(
      "browser-path", writer(ports_.writers.store_browser_path, executable),
      [executable](Config& c) { c.browser.path = executable; }, false);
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
  // A yes "from now on" may still be on its way to the file, which the copy does not show yet: a choice
  // that takes it back is a restriction all the same.
  const bool took_back = ports_.session && ports_.session->app().set_browser_level(key, level);
  const bool lower = level < ports_.config.browser.level(key) || took_back;
  keep_setting(
      "allow:" + key, writer(ports_.writers.store_browser_allow, key, level),
      [key, level](Config& c) { c.browser.set_level(key, level); }, lower);
}

void Settings::set_point_secs(std::uint32_t seconds) {
  keep_setting(
      "point-secs", writer(ports_.writers.store_point_secs, seconds),
      [seconds](Config& c) { c.browser.point_secs = seconds; }, false);
  if (ports_.session) ports_.session->app().browser.point_secs = seconds;
}

void Settings::set_browser_enabled(bool on) {
  const bool reconnect = ports_.session && !ports_.session->core.lent;
  // The link thread starts only when something is lent: a connect, which reads config.json, once the
  // choice is in it.
  keep_setting(
      "browser-enabled", writer(ports_.writers.store_browser_enabled, on), [on](Config& c) { c.browser.enabled = on; },
      !on,
      [this, reconnect](const Status&) {
        if (reconnect && ports_.session && !ports_.session->core.lent) ports_.reconnect();
      });
  if (!ports_.session || reconnect) return;
  ports_.session->app().set_browser_lent(on);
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
