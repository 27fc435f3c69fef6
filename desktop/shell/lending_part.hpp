#pragma once
// Browser lending, the Desk's part: the one browser slot of the process, the watch of the lent browser
// and the page it last saw, the start the lending line asks for, and the owner's site sign-in with the
// browser started for it.
// Threading: made, used and released on the window's thread with its Desk. The watch thread writes the
// page cell and reads the name cell; the lending jobs run on workers and share the slot, the sign-in
// state and the plain browser's cell.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/app/app.hpp"
#include "core/browser/launcher.hpp"
#include "core/browser/slot.hpp"
#include "core/config/config.hpp"
#include "desktop/shell/lending_jobs.hpp"
#include "desktop/shell/pending_jobs.hpp"
#include "desktop/shell/wake.hpp"

namespace parvisel::shell {

struct OpenSession;

// The lent browser's page as the browser watch last saw it; written by its thread, read by the poll.
struct PageState {
  bool lent = false;
  bool raise = false;  // the owner asked from the page's bar to bring the window forward
  std::string url;
  std::string title;
  std::optional<std::string> held;
  bool operator==(const PageState&) const = default;
};
struct PageCell {
  std::mutex mutex;
  PageState state;
};

// The agent's name for the browser watch thread.
struct NameCell {
  std::mutex mutex;
  std::string name;
};

class Lending {
 public:
  // What the part uses of its Desk; every reference outlives the part.
  struct Ports {
    std::optional<OpenSession>& session;  // none between sessions
    const Config& config;
    std::optional<std::string>& notice;  // a start's failure goes here
    PendingJobs& jobs;
    const Wake& wake;
    std::function<void()> redraw;
    std::function<void()> bring_back;  // the window forward
  };
  explicit Lending(Ports ports) : ports_(std::move(ports)) {}

  // Starts the watch of the lent browser; once, after the wake is set.
  void start_watch();
  // A session starts: its broker shares the slot and the sign-in state, and the watch learns its agent.
  void session_started(App& app);

  // The lending line's buttons.
  void start_browser();
  void launch_browser();
  void restart_browser();
  void idle_bar();

  // The poll's part: the page the watch saw reaches the session, and a page's bar brings the window
  // forward for a browser question at most once per question.
  void take_page_state();
  // The quit's part: the watch stopped, the lent browser closed, the sign-in browser told to end.
  void end();

  // What the lending line draws and tests read.
  const std::shared_ptr<browser::Slot>& slot() const { return slot_; }
  const PageState& last_page() const { return last_page_; }
  bool starting() const { return start_.has_value(); }
  bool site_signin() const { return site_signin_; }
  const std::optional<std::string>& signin_host() const { return signin_host_; }
  const std::shared_ptr<PlainBrowser>& plain_browser() const { return plain_browser_; }
  // The cell the watch thread writes (tests write it as the watch would).
  const std::shared_ptr<PageCell>& page_cell() const { return page_cell_; }

 private:
  std::shared_ptr<browser::Launcher> launcher();
  void take_start(std::optional<Status> started);

  Ports ports_;
  // The one browser slot of the process: each session's broker, the browser panel and the lending jobs
  // share it, so a browser lent in one session is the same one the next session finds.
  std::shared_ptr<browser::Slot> slot_ = std::make_shared<browser::Slot>();
  std::shared_ptr<PageCell> page_cell_ = std::make_shared<PageCell>();
  std::shared_ptr<NameCell> name_cell_ = std::make_shared<NameCell>();
  PageState last_page_;
  std::optional<std::string> raised_for_;  // the browser question a page last brought the window forward for
  bool site_signin_ = false;                // the views offer "Done signing in"
  std::optional<std::string> signin_host_;  // the host of the https page the sign-in browser opens
  std::shared_ptr<app::SiteSignin> agent_kept_out_ = std::make_shared<app::SiteSignin>();  // every session's
  std::shared_ptr<PlainBrowser> plain_browser_ = std::make_shared<PlainBrowser>();
  std::optional<Job> start_;  // present while a start runs
  StopOnRelease watch_stop_;
};

}  // namespace parvisel::shell
