// Browser lending: the watch and the page it saw, the lending line's buttons, the start's result, and
// what the quit does to the lent browser and to the browser started for the owner's sign-ins.
#include "desktop/shell/lending_part.hpp"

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
constexpr std::chrono::seconds kQuitSlotWait{5};

// The front browser question of the queue, if one waits for the owner.
std::optional<std::string> browser_question(const App& app) {
  for (const auto& p : app.queue) {
    if (p.tool == app::Tool::Browser) return p.id;
  }
  return std::nullopt;
}

}  // namespace

void Lending::start_watch() { page_cell_ = spawn_browser_watch(slot_, name_cell_, ports_.wake, watch_stop_.signal()); }

void Lending::session_started(App& app) {
  app.browser_slot = slot_;
  app.site_signin = agent_kept_out_;
  // The browser watch reads the agent's name from the start of the session.
  {
    std::lock_guard lock(name_cell_->mutex);
    name_cell_->name = app.agent;
  }
  raised_for_.reset();
}

void Lending::take_page_state() {
  PageState seen;
  {
    std::lock_guard lock(page_cell_->mutex);
    seen = page_cell_->state;
  }
  if (seen == last_page_) return;
  auto& session = ports_.session;
  if (seen.raise && session) {
    // A page may bring the window forward only for a browser question waiting for the owner, and once per
    // question: otherwise a web page could pull keystrokes meant for other programs into the composer.
    auto waiting = browser_question(session->app());
    if (waiting && waiting != raised_for_) {
      raised_for_ = waiting;
      if (ports_.bring_back) ports_.bring_back();
    }
  }
  if (session) {
    {
      std::lock_guard lock(name_cell_->mutex);
      name_cell_->name = session->app().agent;
    }
    session->app().set_page(seen.url, seen.title);
  }
  seen.raise = false;
  last_page_ = std::move(seen);
  ports_.redraw();
}

std::shared_ptr<browser::Launcher> Lending::launcher() {
  if (ports_.session) return ports_.session->app().launcher;
  return std::make_shared<browser::ChromiumLauncher>();
}

void Lending::start_browser() {
  if (start_) return;  // one start at a time
  auto [tx, rx] = chan::channel<Status>();
  start_detached(browser_start_job, ports_.config.browser, slot_, launcher(),
                 std::shared_ptr<const app::SiteSignin>(agent_kept_out_), std::move(tx), ports_.wake);
  start_ = ports_.jobs.await(std::move(rx), [this](std::optional<Status> started) { take_start(std::move(started)); });
}

void Lending::take_start(std::optional<Status> started) {
  start_.reset();
  if (!started) return;
  if (!*started) ports_.notice = started->error();
  ports_.redraw();
}

void Lending::launch_browser() {
  if (site_signin_) return;
  site_signin_ = true;
  // At once, for every session now and later: the agent is refused before the lent browser even closes.
  agent_kept_out_->begin(*slot_);
  signin_host_ = browser::host_of(browser::plain_page(last_page_.url));
  PlainStart start{ports_.config.browser.path, last_page_.url, ports_.config.browser.args};
  start_detached(browser_launch_job, std::move(start), slot_, plain_browser_, plain_browser_->turns.draw(), ports_.wake,
                 LendingTimes{});
}

void Lending::restart_browser() {
  // The agent stays kept out until the job has ended the sign-in browser.
  const bool ends_signin = std::exchange(site_signin_, false);
  signin_host_.reset();
  start_detached(browser_restart_job, ports_.config.browser, slot_, launcher(), plain_browser_, agent_kept_out_,
                 ends_signin, plain_browser_->turns.draw(), ports_.wake, LendingTimes{});
}

void Lending::idle_bar() { spawn_browser_idle_bar(slot_); }

void Lending::end() {
  watch_stop_.stop();
  // A job still waiting its turn lends nothing and leaves no sign-in browser behind after the quit.
  agent_kept_out_->begin(*slot_);
  {
    std::lock_guard lock(plain_browser_->mutex);
    plain_browser_->quit = true;
  }
  if (auto held = slot_->hold_until(std::chrono::steady_clock::now() + kQuitSlotWait)) {
    if (auto& lent = held->browser()) {
      lent->close();
      lent.reset();
    }
  } else {
    slot_->close_soon();
  }
  std::optional<PlainBrowser::Child> child;
  {
    std::lock_guard lock(plain_browser_->mutex);
    child = std::exchange(plain_browser_->child, std::nullopt);
  }
  if (!child) return;
  end_plain_browser_soon(child->pid);  // not waited for
}

}  // namespace parvisel::shell
