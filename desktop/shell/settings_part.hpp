#pragma once
// The settings panel, the Desk's part: whether it is open, the writes behind its controls (the Desk's copy
// at once, config.json through the saver; the copy from the file once every write has landed, and when the
// file does not take one, the panel says the change holds for this run only), the restrictions held in
// memory until the file takes them, and the browsers it offers.
// Threading: made, used and released on the window's thread with its Desk; the writes and the browser scan
// run on workers and answer through the Desk's poll.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/app/app.hpp"
#include "core/config/config.hpp"
#include "core/util/result.hpp"
#include "desktop/shell/config_saver.hpp"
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
    WindowSaves& saves;
    PendingJobs& jobs;
    const Wake& wake;
    ui::Clock clock;
    std::function<void()> redraw;
    std::function<void()> reconnect;        // a connect reads config.json anew
    std::function<void()> handed_unshared;  // the owner stopped sharing the handed-files folder
    std::function<void()> browser_changed;  // the lent browser is closed for the one picked
    // The owner made a choice for a shared folder, session or not (`app::forget_new_share`).
    std::function<void(const std::filesystem::path&)> folder_chosen;
  };
  explicit Settings(Ports ports) : ports_(std::move(ports)) {}

  bool is_open() const { return open_; }
  // Opens the panel (clearing the notice) and looks for browsers anew.
  void open();
  // Closes the panel; once every write posted before has landed, reloads the configuration, and a change
  // of the shared folders reconnects.
  void close();
  // The poll's part: the copy from the file once the writes have landed, and another browser scan at most
  // once a second while open.
  void poll();

  // The folder picker: one at a time; `begin_pick` is false while one is open.
  bool begin_pick();
  void end_pick() { picking_folder_ = false; }
  // A folder the owner picked: shared with mode "ask", or its refusal shown.
  void share_picked(const std::string& folder);

  // The controls' writes.
  void set_folder_mode(const std::string& share, config::Mode mode);
  void unshare_folder(std::string share);
  void pick_browser(const std::string& executable);
  // A key that names no capability is refused: nothing stored under it would ever be read.
  void set_browser_capability(const std::string& key, config::Level level);
  void set_point_secs(std::uint32_t seconds);
  void set_browser_enabled(bool on);

  // Takes a write's result: kept in memory or not, and why.
  void note_stored(const Status& stored);
  // Lays every restriction the file has not taken yet (a write on its way, or one the file refused) over
  // a copy just loaded from it, so that no load (at "Done", at a connect, after a write) brings a higher
  // setting back to the panel or the session; the held restrictions are posted again. Never waits for
  // the file.
  void settle(Config& loaded);
  // The same without posting.
  void overlay(Config& loaded) const;
  // The owner answers a question with a yes that config.json will keep (a share's raise, the lent browser,
  // a capability from now on): a restriction of the same setting, older and not yet in the file, gives
  // way to it once the file has it. The ticket is for answer_written.
  std::uint64_t answering(const App::ConfigWrite& yes);
  // The answer's write of `setting` `name` (a share's name as written) is in: the restrictions of it the
  // yes replaces go, and the copy takes its change at once (a session's shares are compared with the
  // copy) under every restriction made since; it follows the file once no write waits. Not in: the
  // restrictions it was to replace hold again.
  void answer_written(std::uint64_t ticket, const Status& written, App::ConfigWrite::Setting setting,
                      const std::string& name, const std::function<void(Config&)>& change);
  // The same folder is shared again under its name (the handed files' folder, when files are handed): an
  // earlier stop or mode of it still waiting no longer holds.
  void shared_again(const std::string& name);

  // The panel's part of its model (the Desk adds the look).
  views::SettingsModel model() const;
  // What tests read.
  const std::string& share_refusal() const { return share_refusal_; }
  bool kept_in_memory() const { return kept_in_memory_; }
  bool scanning() const { return scan_.has_value(); }

 private:
  // One settings write of a kind (the setting, with its share or capability): `change` on the copy at
  // once, config.json through `store` on the saver. Its outcome says whether the change holds for this run
  // only; a `restricting` change the file did not take is held; `then` runs with the outcome.
  using Then = std::function<void(const Status&)>;
  void keep_setting(const std::string& kind, const std::function<Status()>& store, std::function<void(Config&)> change,
                    bool restricting, Then then = {});
  // The owner's newer choice replaces what waits of an older one of that kind.
  void forget(const std::string& kind);
  // After "Done": the held restrictions, then the copy from the file and the session's shares.
  void post_held();
  void reload();
  // The copy from the file once a write went in and none is on its way.
  void refresh_copy();
  // The running session takes the copy's shares: restrictions at once; additions by connecting again
  // when `reconnect` (a connect reads config.json, so not from a copy the file does not hold).
  void sync_shares(bool reconnect);
  // The running session's browser capabilities no higher than the copy's.
  void lower_browser_levels();
  void refuse_share(const std::string& refusal);

  Ports ports_;
  bool open_ = false;
  std::string share_refusal_;  // the last refusal of a picked folder
  bool kept_in_memory_ = false;  // the last setting holds for this run only
  bool copy_due_ = false;        // a write went in since the copy was last taken from the file
  // Why, when config.json read but did not take the write (a full disk, an immutable file); empty when
  // it did not read.
  std::string kept_write_failure_;
  // A setting the file has not taken yet, in click order: on its way, or a restriction the file refused
  // (written again at "Done" and before a connect's session). Restrictions are laid over every load.
  struct Unlanded {
    std::string kind;
    std::uint64_t serial = 0;  // the post's; an older post's outcome of the same kind is stale
    std::function<void(Config&)> change;
    std::function<Status()> store;
    bool restricting = false;
    bool refused = false;
    std::vector<std::uint64_t> replaced_by;  // the owner's yeses on their way to the file that replace it
  };
  std::vector<Unlanded> unlanded_;
  std::uint64_t posts_ = 0;
  std::uint64_t yeses_ = 0;
  std::vector<views::BrowserChoice> installed_browsers_;
  std::optional<Job> scan_;
  std::optional<ui::Instant> scanned_at_;
  bool picking_folder_ = false;
};

}  // namespace parvisel::shell
