// The Desk's side of the settings panel (its part keeps the panel's state and writes) and the side bar:
// the controls' intents, the folder picker, and the side bar's model.
#include <memory>
#include <utility>

#include "core/browser/address.hpp"
#include "desktop/shell/desk.hpp"
#include "desktop/views/lending_line.hpp"
#include "desktop/views/settings_panel.hpp"
#include "desktop/views/side_bar.hpp"

namespace parvisel::shell {

namespace {

constexpr std::string_view kNoPicker =
    "The folder picker could not open on this computer. Share a folder from a terminal instead: parvisel share "
    "<name> <folder> --mode ask";

}  // namespace

void Desk::open_settings() { settings_.open(); }

void Desk::reload_config() { settings_.close(); }

// begin_pick opens the pick and may refuse it, in which case nothing happens. Each way on from
// there has to reach end_pick: the callback when the picker answers, or the branch below when it
// could not open.
void Desk::share_folder_dialog() {
  if (!settings_.begin_pick()) return;
  // The picker may answer after the Desk has gone, so the callback holds it weakly and then does
  // nothing.
  std::weak_ptr<Desk> weak = std::static_pointer_cast<Desk>(shared_from_this());
  auto done = [weak](std::optional<std::string> folder) {
    auto d = weak.lock();
    if (!d) return;
    // The pick ends before the answer is looked at, so closing the picker without a folder ends it
    // too.
    d->settings_.end_pick();
    if (folder) d->settings_.share_picked(*folder);
    d->redraw();
  };
  // An unset picker and one that returns false are treated alike: the pick ends and the notice
  // names the terminal command.
  if (!options_.pick_folder || !options_.pick_folder(window_.data(), std::move(done))) {
    settings_.end_pick();
    notice = std::string(kNoPicker);
  }
}

void Desk::set_folder_mode(std::string share, config::Mode mode) { settings_.set_folder_mode(share, mode); }

void Desk::unshare_folder(std::string share) { settings_.unshare_folder(std::move(share)); }

void Desk::pick_browser(std::string executable) { settings_.pick_browser(executable); }

void Desk::set_browser_capability(std::string key, config::Level level) {
  settings_.set_browser_capability(key, level);
}

void Desk::set_point_secs(std::uint32_t seconds) { settings_.set_point_secs(seconds); }

void Desk::set_browser_enabled(bool on) { settings_.set_browser_enabled(on); }

// Models.

ui::Element Desk::render_settings() {
  // The panel's part knows its own state; the theme and layout choices are kept by the Desk, so
  // they are added here.
  views::SettingsModel m = settings_.model();
  m.follow_system = follow_system;
  m.bubbles = bubbles;
  return views::render_settings_panel(m, palette, *this);
}

ui::Element Desk::render_side() {
  views::SideBarModel m;
  m.signed_in = !config.key.empty();
  m.account_email = config.account_email;
  // While a session runs, what it shares now, which is what the agent reaches.
  const std::vector<Root>& roots = session ? session->app().roots : config.roots;
  // Only the name and mode go to the side bar, not the folder's path.
  for (const Root& r : roots) m.folders.push_back({r.name, r.mode});
  // Without a session there is no session block and no lending line, only the account, the
  // configured folders and the update.
  if (session) {
    App& app = session->app();
    m.session = views::SideSession{app.policy.paused, app.status, app.session.has_value()};
    views::LendingLineModel line;
    line.agent_name = app.agent;
    // Taken from the running session's browser settings, not from the saved config.
    line.lending_on = app.browser.enabled;
    const PageState& page = lending_.last_page();
    line.signing_in = lending_.site_signin();
    line.signin_host = lending_.signin_host();
    // Whether the page is lent or held, its title and its host all come from the last page state,
    // so they describe one moment. Only the host of the address is shown.
    line.alive = page.lent;
    line.held = page.held;
    line.action = app.browser_activity;
    line.title = page.title;
    line.host = browser::host_of(page.url);
    m.browser_section = views::render_lending_line(line, palette, *this);
  }
  m.update = updates_.shown();
  return views::render_side_bar(std::move(m), palette, *this);
}

}  // namespace parvisel::shell
