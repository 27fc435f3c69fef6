// The Desk's side of browser lending: the lending line's buttons, the start's result, and what the quit
// does to the lent browser and to the browser started for the owner's sign-ins.
#include <signal.h>

#include <utility>

#include "core/browser/address.hpp"
#include "core/browser/browser.hpp"
#include "core/util/process.hpp"
#include "core/util/thread.hpp"
#include "desktop/shell/desk.hpp"

namespace parvisel::shell {

namespace {

// How long the quit waits for a browser action or start to let go of the lent browser before it leaves
// the close to the slot.
constexpr std::chrono::seconds QUIT_SLOT_WAIT{5};

}  // namespace

std::shared_ptr<browser::Launcher> Desk::lending_launcher() {
  if (session) return session->app().launcher;
  return std::make_shared<browser::ChromiumLauncher>();
}

void Desk::start_browser() {
  if (browser_start) return;  // one start at a time
  auto [tx, rx] = chan::channel<Status>();
  start_detached(browser_start_job, config.browser, browser_slot, lending_launcher(),
                 std::shared_ptr<const app::SiteSignin>(agent_kept_out), std::move(tx), wake_);
  browser_start = jobs_.await(std::move(rx), [this](std::optional<Status> started) { take_browser_start(std::move(started)); });
}

void Desk::take_browser_start(std::optional<Status> started) {
  browser_start.reset();
  if (!started) return;
  if (!*started) notice = started->error();
  redraw();
}

void Desk::launch_browser() {
  if (site_signin) return;
  site_signin = true;
  // At once, for every session now and later: the agent is refused before the lent browser even closes.
  agent_kept_out->begin(*browser_slot);
  signin_host = browser::host_of(browser::plain_page(last_page.url));
  PlainStart start{config.browser.path, last_page.url, config.browser.args};
  start_detached(browser_launch_job, std::move(start), browser_slot, plain_browser, plain_browser->turns.draw(), wake_,
                 LendingTimes{});
}

void Desk::restart_browser() {
  // The agent stays kept out until the job has ended the sign-in browser.
  const bool ends_signin = std::exchange(site_signin, false);
  signin_host.reset();
  start_detached(browser_restart_job, config.browser, browser_slot, lending_launcher(), plain_browser, agent_kept_out,
                 ends_signin, plain_browser->turns.draw(), wake_, LendingTimes{});
}

void Desk::browser_idle_bar() { spawn_browser_idle_bar(browser_slot); }

void Desk::end_lending() {
  browser_watch_stop.stop();
  // A job still waiting its turn lends nothing and leaves no sign-in browser behind after the quit.
  agent_kept_out->begin(*browser_slot);
  {
    std::lock_guard lock(plain_browser->mutex);
    plain_browser->quit = true;
  }
  if (auto held = browser_slot->hold_until(std::chrono::steady_clock::now() + QUIT_SLOT_WAIT)) {
    if (auto& lent = held->browser()) {
      lent->close();
      lent.reset();
    }
  } else {
    browser_slot->close_soon();
  }
  std::optional<PlainBrowser::Child> child;
  {
    std::lock_guard lock(plain_browser->mutex);
    child = std::exchange(plain_browser->child, std::nullopt);
  }
  if (!child) return;
  end_plain_browser_soon(child->pid);  // not waited for
}

}  // namespace parvisel::shell
