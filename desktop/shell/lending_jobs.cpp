#include "desktop/shell/lending_jobs.hpp"

#include <signal.h>

#include <thread>

#include "core/browser/browser.hpp"
#include "core/browser/discovery.hpp"
#include "core/util/process.hpp"
#include "core/util/thread.hpp"
#include "desktop/shell/desk.hpp"

namespace parvisel::shell {

namespace {

using Clock = std::chrono::steady_clock;

// Reaps a child that is left running; a thread of its own waits for its end.
void reap_when_ended(pid_t child) {
  start_detached([child] { process::reap(child); });
}

// Waits for the plain browser to end on its own (the owner quit it) and reaps it, unless a job took it
// out first: then the taker reaps it.
// A thread entry point: it owns its inputs for as long as it runs.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void reap_on_end(std::shared_ptr<PlainBrowser> plain, PlainBrowser::Child child) {
  (void)process::peek_end(child.pid, true);  // a failure: the check below decides alone
  std::lock_guard lock(plain->mutex);
  if (!plain->child || plain->child->serial != child.serial) return;
  plain->child.reset();
  ::kill(-child.pid, SIGKILL);  // helpers it left in its group
  process::reap(child.pid);
}

// One pass of the watch over the held slot's browser: the record for the window.
PageState watch_pass(browser::Driver* driver, NameCell& name) {
  PageState seen;
  if (driver == nullptr || !driver->alive()) return seen;
  std::string who;
  {
    std::lock_guard lock(name.mutex);
    who = name.name;
  }
  if (!who.empty() && who != driver->bar_name()) {
    driver->set_bar_name(who);
    driver->show("idle", "");
  }
  driver->poll();
  std::tie(seen.url, seen.title) = driver->page();
  seen.raise = driver->take_focus_request();
  seen.held = driver->held_mode();
  seen.lent = true;
  return seen;
}

}  // namespace

std::uint64_t SigninTurns::draw() {
  std::lock_guard lock(mutex_);
  return drawn_++;
}

SigninTurns::Turn SigninTurns::wait(std::uint64_t ticket) {
  std::unique_lock lock(mutex_);
  turned_.wait(lock, [&] { return serving_ == ticket; });
  return Turn(*this);
}

SigninTurns::Turn::~Turn() {
  if (turns_ == nullptr) return;
  {
    std::lock_guard lock(turns_->mutex_);
    ++turns_->serving_;
  }
  turns_->turned_.notify_all();
}

std::filesystem::path browser_profile() { return config::dir() / "browser"; }

// A thread entry point: it owns its inputs for as long as it runs.
// NOLINTBEGIN(performance-unnecessary-value-param)
void browser_start_job(BrowserCfg settings, std::shared_ptr<browser::Slot> slot,
                       std::shared_ptr<browser::Launcher> launcher, std::shared_ptr<const app::SiteSignin> signin,
                       chan::Sender<Status> result, Wake wake) {
  // NOLINTEND(performance-unnecessary-value-param)
  Status started;
  {
    auto held = slot->hold();
    if (!signin->on()) started = app::start_browser(held, settings, launcher.get(), browser_profile());
  }
  (void)result.send(std::move(started));  // the Desk gone: nobody to tell
  if (wake) wake();
}

// A thread entry point: it owns its inputs for as long as it runs.
// NOLINTBEGIN(performance-unnecessary-value-param)
void browser_launch_job(PlainStart start, std::shared_ptr<browser::Slot> slot, std::shared_ptr<PlainBrowser> plain,
                        std::uint64_t ticket, Wake wake, LendingTimes times) {
  // NOLINTEND(performance-unnecessary-value-param)
  {
    const SigninTurns::Turn turn = plain->turns.wait(ticket);
    auto held = slot->hold();
    if (auto& lent = held.browser()) {
      lent->close();
      lent.reset();
    }
    std::this_thread::sleep_for(times.profile_release);
    if (auto program = browser::find_executable(start.program)) {
      auto child = browser::launch_plain(*program, browser_profile(), start.address, start.args);
      if (child) {
        std::lock_guard lock(plain->mutex);
        if (plain->quit) {
          end_plain_browser_soon(*child);
          return;
        }
        // Never with the jobs in turn; left running, and reaped when it ends.
        if (plain->child) reap_when_ended(plain->child->pid);
        plain->child = PlainBrowser::Child{*child, ++plain->started};
        start_detached(reap_on_end, plain, *plain->child);
      }
    }
  }
  if (wake) wake();
}

void end_plain_browser(pid_t child, std::chrono::milliseconds grace, std::chrono::milliseconds check_every) {
  // Not reaped before the end of this function: until then the id and the group's id stay the child's.
  auto first = process::peek_end(child, false);
  if (!first) return;  // not a child of ours (any more): nothing here may be signalled
  if (!*first) {
    ::kill(-child, SIGTERM);
    const auto until = Clock::now() + grace;
    for (;;) {
      auto ended = process::peek_end(child, false);
      if (!ended || *ended || Clock::now() >= until) break;
      std::this_thread::sleep_for(check_every);
    }
  }
  // The browser itself when it ignored the terminate signal, else any helper of it left in its group.
  ::kill(-child, SIGKILL);
  process::reap(child);
}

void end_plain_browser_soon(pid_t child) {
  ::kill(-child, SIGTERM);
  // A helper it started as the signal went out missed it; the group's id stays the child's until reaped.
  start_detached([child] {
    (void)process::peek_end(child, true);  // a failure: killed and reaped all the same
    ::kill(-child, SIGKILL);
    process::reap(child);
  });
}

// A thread entry point: it owns its inputs for as long as it runs.
// NOLINTBEGIN(performance-unnecessary-value-param)
void browser_restart_job(BrowserCfg settings, std::shared_ptr<browser::Slot> slot,
                         std::shared_ptr<browser::Launcher> launcher, std::shared_ptr<PlainBrowser> plain,
                         std::shared_ptr<app::SiteSignin> signin, bool ends_signin, std::uint64_t ticket, Wake wake,
                         LendingTimes times) {
  // NOLINTEND(performance-unnecessary-value-param)
  {
    const SigninTurns::Turn turn = plain->turns.wait(ticket);
    std::optional<PlainBrowser::Child> child;
    {
      std::lock_guard lock(plain->mutex);
      child = std::exchange(plain->child, std::nullopt);
    }
    // Ended outside the lock, so a quit meanwhile never waits for the grace.
    if (child) end_plain_browser(child->pid, times.end_grace, times.end_check);
    // Only now: the owner may have been typing a password into that browser until it ended.
    if (ends_signin) signin->end();
    std::this_thread::sleep_for(times.lend_again_after);
    auto held = slot->hold();
    if (!signin->on())
      (void)app::start_browser(held, settings, launcher.get(), browser_profile());  // tried again by the next start
  }
  if (wake) wake();
}

// A thread entry point: it owns its inputs for as long as it runs.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void browser_idle_bar_job(std::shared_ptr<browser::Slot> slot) {
  auto held = slot->hold();
  if (auto& lent = held.browser()) lent->release_hold();
}

void spawn_browser_idle_bar(std::shared_ptr<browser::Slot> slot) {
  start_detached(browser_idle_bar_job, std::move(slot));
}

void StopSignal::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  set_.notify_all();
}

bool StopSignal::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool StopSignal::wait(std::chrono::milliseconds pause) const {
  std::unique_lock lock(mutex_);
  return set_.wait_for(lock, pause, [this] { return stopped_; });
}

// A thread entry point: it owns its inputs for as long as it runs.
// NOLINTBEGIN(performance-unnecessary-value-param)
void browser_watch_loop(std::shared_ptr<browser::Slot> slot, std::shared_ptr<NameCell> name,
                        std::shared_ptr<PageCell> page, Wake wake, std::shared_ptr<const StopSignal> stop,
                        LendingTimes times) {
  // NOLINTEND(performance-unnecessary-value-param)
  // This thread is the cell's only writer, so its own last record is what the cell holds.
  PageState stored;
  for (;;) {
    if (stop->wait(times.watch_every)) return;
    PageState seen;
    {
      auto held = slot->try_hold();
      if (!held) continue;  // a start or an action: never waited for
      if (stop->stopped()) return;
      seen = watch_pass(held->browser().get(), *name);
    }
    if (seen == stored) continue;
    {
      std::lock_guard lock(page->mutex);
      page->state = seen;
    }
    stored = std::move(seen);
    if (wake) wake();
  }
}

std::shared_ptr<PageCell> spawn_browser_watch(std::shared_ptr<browser::Slot> slot, std::shared_ptr<NameCell> name,
                                              Wake wake, std::shared_ptr<const StopSignal> stop, LendingTimes times) {
  auto page = std::make_shared<PageCell>();
  start_detached(browser_watch_loop, std::move(slot), std::move(name), page, std::move(wake), std::move(stop), times);
  return page;
}

}  // namespace parvisel::shell
