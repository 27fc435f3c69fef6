#pragma once
// The shell's browser lending jobs: starting the lent browser, the owner's site sign-in in a browser
// started without DevTools and the lending again after it, the hand-back of the page, and the watch of
// the lent browser's page for the window.
// Threading: each job runs on a detached thread of its own and owns shares of what it uses; none returns
// anything but through those shares and the wake. Locks: the browser slot may be held while the plain
// browser's lock is taken, never the other way round; the watch thread only ever tries the browser slot.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app/app.hpp"
#include "core/browser/launcher.hpp"
#include "core/browser/slot.hpp"
#include "core/config/config.hpp"
#include "core/util/channel.hpp"
#include "core/util/result.hpp"
#include "desktop/shell/wake.hpp"

namespace parvisel::shell {

struct PageCell;
struct NameCell;

// Runs the sign-in jobs one at a time, in the order the owner pressed their buttons: the window's thread
// draws a ticket as it starts a job, and the job waits for its ticket's turn. A plain mutex would let a
// "Done signing in" pressed right after "Sign in to a site…" run first and leave the plain browser open.
class SigninTurns {
 public:
  std::uint64_t draw();
  // Waits for the ticket's turn; the turn passes on when the returned guard goes.
  class Turn {
   public:
    explicit Turn(SigninTurns& turns) : turns_(&turns) {}
    Turn(Turn&& other) noexcept : turns_(std::exchange(other.turns_, nullptr)) {}
    Turn& operator=(Turn&&) = delete;
    ~Turn();

   private:
    SigninTurns* turns_;
  };
  Turn wait(std::uint64_t ticket);

 private:
  std::mutex mutex_;
  std::condition_variable turned_;
  std::uint64_t drawn_ = 0;    // under mutex_
  std::uint64_t serving_ = 0;  // under mutex_
};

// The browser started without DevTools for the owner's own sign-ins: at most one. Its process leads its
// own group and is reaped by whoever takes it out of here (the restart, the quit, or its own waiter once
// the owner quit it), so it never stays a zombie and its group's id is never signalled after it could be
// someone else's.
struct PlainBrowser {
  struct Child {
    pid_t pid = -1;
    std::uint64_t serial = 0;  // tells this start from a later one that got the same id
  };
  std::mutex mutex;
  std::optional<Child> child;  // under mutex
  std::uint64_t started = 0;   // under mutex
  bool quit = false;           // under mutex: a browser started after the quit is ended at once
  SigninTurns turns;
};

// How long the jobs wait; the defaults are the application's, tests shorten them.
struct LendingTimes {
  std::chrono::milliseconds watch_every{600};
  std::chrono::milliseconds profile_release{1500};  // for a closed browser to let go of the profile
  std::chrono::milliseconds end_grace{15000};       // for the plain browser to end after the terminate signal
  std::chrono::milliseconds end_check{200};
  std::chrono::milliseconds lend_again_after{800};
};

// The folder every browser this application starts runs on.
std::filesystem::path browser_profile();

// Starts the lent browser unless it runs; sends nothing or the failure, then wakes. While the agent is
// kept out for a sign-in nothing is started: the restart after it lends the browser again.
void browser_start_job(BrowserCfg settings, std::shared_ptr<browser::Slot> slot,
                       std::shared_ptr<browser::Launcher> launcher, std::shared_ptr<const app::SiteSignin> signin,
                       chan::Sender<Status> result, Wake wake);

// What the plain browser starts with.
struct PlainStart {
  std::string program;             // the configured path; empty: the browser found on this computer
  std::string address;             // the page last seen; opened only when it is https
  std::vector<std::string> args;
};

// In its turn: closes the lent browser, waits for the profile, starts the plain browser and keeps it.
// The browser slot stays held until the plain browser runs, so nothing lends the profile meanwhile.
// Nothing is reported: without a plain browser the owner presses "Done signing in" all the same.
void browser_launch_job(PlainStart start, std::shared_ptr<browser::Slot> slot, std::shared_ptr<PlainBrowser> plain,
                        std::uint64_t ticket, Wake wake, LendingTimes times);

// In its turn: ends the plain browser (terminate signal to its group, then kill after the grace, then
// reaped); then ends one sign-in on `signin` when `ends_signin`, so the agent is let in only once that
// browser is gone; then lends the browser again unless another sign-in keeps the agent out. A failure
// to start is dropped: the next start tries again.
void browser_restart_job(BrowserCfg settings, std::shared_ptr<browser::Slot> slot,
                         std::shared_ptr<browser::Launcher> launcher, std::shared_ptr<PlainBrowser> plain,
                         std::shared_ptr<app::SiteSignin> signin, bool ends_signin, std::uint64_t ticket, Wake wake,
                         LendingTimes times);

// Ends a plain browser: the terminate signal to its group, up to `grace` for it to end, then the kill
// signal to whatever is left of its group; always reaped.
void end_plain_browser(pid_t child, std::chrono::milliseconds grace, std::chrono::milliseconds check_every);
// Asks a plain browser to end without waiting: the terminate signal to its group now; once it has
// ended, what it left in its group is killed and it is reaped.
void end_plain_browser_soon(pid_t child);

// Clears the owner's hold on the page bar of the lent browser, if one runs. No wake: the watch reports it.
void browser_idle_bar_job(std::shared_ptr<browser::Slot> slot);
void spawn_browser_idle_bar(std::shared_ptr<browser::Slot> slot);

// A stop a thread sleeps on between its passes: setting it wakes the thread at once, so the thread ends
// with its owner rather than a pause later (a process ending meanwhile would find it still holding its
// shares).
class StopSignal {
 public:
  void stop();
  bool stopped() const;
  // Sleeps up to `pause`; true when the stop came before or meanwhile.
  bool wait(std::chrono::milliseconds pause) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable set_;
  bool stopped_ = false;
};

// Follows the lent browser's page every `times.watch_every` until `stop` is set: only tries the slot
// and skips a pass while it is held; stores a changed record in the page cell and wakes.
void browser_watch_loop(std::shared_ptr<browser::Slot> slot, std::shared_ptr<NameCell> name,
                        std::shared_ptr<PageCell> page, Wake wake, std::shared_ptr<const StopSignal> stop,
                        LendingTimes times);
// Makes the page cell and starts the watch on it.
std::shared_ptr<PageCell> spawn_browser_watch(std::shared_ptr<browser::Slot> slot, std::shared_ptr<NameCell> name,
                                              Wake wake, std::shared_ptr<const StopSignal> stop,
                                              LendingTimes times = {});

// Stops its signal when it goes: the watch thread holds shares of the slot and cells, and ends with its
// owner instead of keeping them (and the lent browser) past it.
class StopOnRelease {
 public:
  StopOnRelease() = default;
  StopOnRelease(const StopOnRelease&) = delete;
  StopOnRelease& operator=(const StopOnRelease&) = delete;
  ~StopOnRelease() { stop(); }
  void stop() { signal_->stop(); }
  std::shared_ptr<const StopSignal> signal() const { return signal_; }

 private:
  std::shared_ptr<StopSignal> signal_ = std::make_shared<StopSignal>();
};

}  // namespace parvisel::shell
