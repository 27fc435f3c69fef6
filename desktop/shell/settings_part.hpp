#pragma once
// The settings panel, the Desk's part: whether it is open, the writes behind its controls (config.json
// first, the Desk's copy from the file; the copy alone when the file does not take a write, and the panel
// says so), the restrictions held in memory until the file takes them, and the browsers it offers.
// Threading: made, used and released on the window's thread with its Desk; the browser scan runs on a
// worker and answers through the Desk's pending jobs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/util/result.hpp"
#include "desktop/shell/desk_jobs.hpp"
#include "desktop/shell/pending_jobs.hpp"
#include "desktop/shell/wake.hpp"
#include "desktop/ui/animation.hpp"
#include "desktop/views/settings_browser.hpp"
#include "desktop/views/settings_panel.hpp"

namespace parvisel::shell {

struct OpenSession;

class Settings {
 public:
  // What the part uses of its Desk; every reference outlives the part.
  struct Ports {
    Config& config;                       // the Desk's copy of config.json
    std::optional<OpenSession>& session;  // none between sessions
    std::optional<std::string>& notice;
    const DeskJobs& writers;
    PendingJobs& jobs;
    const Wake& wake;
    ui::Clock clock;
    std::function<void()> redraw;
    std::function<void()> reconnect;        // a connect reads config.json anew
    std::function<void()> handed_unshared;  // the owner stopped sharing the handed-files folder
    std::function<void()> browser_changed;  // the lent browser is closed for the one picked
  };
  explicit Settings(Ports ports) : ports_(std::move(ports)) {}

  bool is_open() const { return open_; }
  // Opens the panel (clearing the notice) and looks for browsers anew.
  void open();
  // Closes the panel and reloads the configuration; a change of the shared folders reconnects.
  void close();
  // The poll's part: another browser scan at most once a second while open.
  void poll();

  // The folder picker: one at a time; `begin_pick` is false while one is open.
  bool begin_pick();
  void end_pick() { picking_folder_ = false; }
  // A folder the owner picked: shared with mode "ask", or its refusal shown.
  void share_picked(const std::string& folder);

  // The controls' writes.
  void set_folder_mode(const std::string& share, config::Mode mode);
  void unshare_folder(std::string share);
  void pick_browser(std::string executable);
  // A key that names no capability is refused: nothing stored under it would ever be read.
  void set_browser_capability(const std::string& key, config::Level level);
  void set_point_secs(std::uint32_t seconds);
  void set_browser_enabled(bool on);

  // Takes a write's result: kept in memory or not, and why.
  void note_stored(const Status& stored);
  // Restrictions kept in memory only, in click order: written once config.json reads again and before
  // anything loads it, so that no later load (at "Done", at a connect) brings the higher setting back.
  void write_held();

  // The panel's part of its model (the Desk adds the look).
  views::SettingsModel model() const;
  // What tests read.
  const std::string& share_refusal() const { return share_refusal_; }
  bool kept_in_memory() const { return kept_in_memory_; }
  bool scanning() const { return scan_.has_value(); }

 private:
  // One settings write: config.json through `store`, then the copy from the file; when the file does not
  // take it, `change` on the copy alone, and the panel says so.
  void keep_setting(const std::function<Status()>& store, const std::function<void(Config&)>& change);
  void hold(std::function<Status()> store);
  // The running session takes the copy's shares: restrictions at once; additions by connecting again
  // when `reconnect` (a connect reads config.json, so not from a copy the file does not hold).
  void sync_shares(bool reconnect);

  Ports ports_;
  bool open_ = false;
  std::string share_refusal_;  // the last refusal of a picked folder
  bool kept_in_memory_ = false;  // the last setting holds for this run only
  // Why, when config.json read but did not take the write (a full disk, an immutable file); empty when
  // it did not read.
  std::string kept_write_failure_;
  std::vector<std::function<Status()>> held_writes_;
  std::vector<views::BrowserChoice> installed_browsers_;
  std::optional<Job> scan_;
  std::optional<ui::Instant> scanned_at_;
  bool picking_folder_ = false;
};

}  // namespace parvisel::shell
