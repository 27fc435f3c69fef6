#pragma once
// The root view of the main window: everything the window keeps between frames (the configuration copy,
// the open core session, the screen it shows, the inputs and lists, the waiting results of its jobs), the
// owner's intents it carries out (Actions), its drawing, its poll and its shutdown.
// Threading: a Desk is made, used and released on the window's thread. Other threads reach it only
// through its wake (a queued call of the poll) and the locked cells named below.
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <QPointer>

#include "core/browser/slot.hpp"
#include "core/config/config.hpp"
#include "core/event/event.hpp"
#include "core/handed/handed.hpp"
#include "core/look/look.hpp"
#include "core/session/session.hpp"
#include "core/util/channel.hpp"
#include "core/util/thread_check.hpp"
#include "desktop/shell/browser_panel.hpp"
#include "desktop/shell/desk_jobs.hpp"
#include "desktop/shell/folder_picker.hpp"
#include "desktop/shell/find_state.hpp"
#include "desktop/shell/lending_jobs.hpp"
#include "desktop/shell/ports.hpp"
#include "desktop/shell/switcher_state.hpp"
#include "desktop/ui/animation.hpp"
#include "desktop/ui/focus.hpp"
#include "desktop/ui/text_input.hpp"
#include "desktop/ui/text_view.hpp"
#include "desktop/ui/virtual_list.hpp"
#include "desktop/ui/window.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/card_guard.hpp"
#include "desktop/views/chat_column.hpp"
#include "desktop/views/long_body.hpp"
#include "desktop/views/palette.hpp"
#include "desktop/views/pin_pad.hpp"
#include "desktop/views/side_bar.hpp"
#include "desktop/views/settings_browser.hpp"
#include "desktop/views/theme.hpp"
#include "desktop/views/transcript_rows.hpp"

namespace parvisel::shell {

class Goodbyes;
class PollDriver;

// The screen the window shows.
namespace stage {
struct Ready {};  // signed in with an agent chosen; the session is open
struct Connecting {
  chan::Receiver<ConnectResult> results;
};
struct SignedOut {};
struct SigningIn {
  chan::Receiver<SigninOutcome> outcome;
  std::string url;
};
struct ChoosingAgent {
  std::vector<AgentRow> rows;
  bool has_pin = false;
  bool unlocked = false;
};
}  // namespace stage
using DeskStage = std::variant<stage::Ready, stage::Connecting, stage::SignedOut, stage::SigningIn, stage::ChoosingAgent>;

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

// The session's first thread until it opens: a service that does not answer is said, and a failure that
// asking again could mend is asked again after a pause that grows.
struct FirstOpen {
  static constexpr std::chrono::seconds SLOW_AFTER{10};
  static constexpr std::chrono::seconds FIRST_PAUSE{5};
  static constexpr std::chrono::seconds LONGEST_PAUSE{60};
  ui::Instant asked;
  bool told_slow = false;                // once per session: later tries have their own line
  std::optional<ui::Instant> again_at;   // set while a failed try waits for the next
  std::chrono::seconds pause = FIRST_PAUSE;
};

// The open core session and the relay its events come through.
struct OpenSession {
  session::Session core;
  chan::Receiver<Event> relay;
  std::optional<FirstOpen> first_open;  // none once a thread is open or opening it is given up
  App& app() { return *core.app; }
};

// The PIN pad of the agent picker.
struct PinPad {
  std::optional<chan::Receiver<Status>> waiting;  // the unlock job's outcome while it runs
  std::string digits;
  std::string first;  // the first entry of a new PIN while it is confirmed
  std::string message;
  views::PinMode mode = views::PinMode::Unlock;
};

// What the window last drew of the core; a pass that finds it unchanged draws nothing.
struct ShownState {
  std::string phrase;
  std::size_t entries = 0;
  std::size_t last_mark = 0;
  std::size_t queued = 0;
  bool question = false;
  bool paused = false;
  bool waiting = false;
  std::string status;
  bool operator==(const ShownState&) const = default;
};

// What the desktop around the window gives the Desk. The ports are owned by the caller and outlive it.
struct DeskOptions {
  Tray* tray = nullptr;  // none: no status-bar item
  Badge* badge = nullptr;
  Notifier* notifier = nullptr;
  Opener* opener = nullptr;
  DeskJobs jobs = application_jobs();
  ui::Clock clock = [] { return std::chrono::steady_clock::now(); };
  // The application's normal quit (shutdown runs through it), and what brings the window forward.
  std::function<void()> quit;
  std::function<void()> bring_back;
  std::function<void(const std::string&)> copy_text;  // to the clipboard
  FolderPicker pick_folder = open_folder_picker;      // tests answer with their own folder
  // How a session starts (tests shorten the link's waits or start no threads).
  bool start_link = true;
  bool start_live = true;
  session::Options session_options;
  std::chrono::milliseconds poll_interval{250};
  bool start_poll = true;  // tests drive poll() themselves
};

class Desk final : public Actions {
 public:
  // Builds the Desk for the window (whose render must call Desk::render), loads the configuration, chooses
  // the palette, starts connecting and starts the poll.
  static std::shared_ptr<Desk> create(ui::Window& window, DeskOptions options);
  ~Desk() override;

  // One frame of the whole window.
  ui::Element render();
  // One pass: takes every waiting result without blocking and moves the window on.
  void poll();
  // Sends a wake from any thread: the poll runs soon, at most once for any number of wakes.
  const Wake& wake() const { return wake_; }

  // Ends any session and starts the connect step (stage Connecting). Does not redraw.
  void connect();
  // The one session teardown: approved runs stopped, link and service client stopped, the goodbye posted
  // from a worker, the session released.
  void end_session();
  // The quit cleanup: the instance guard's release hook, the session's end and a bounded wait (about
  // 2 s) for the goodbye. Again does nothing.
  void shutdown();
  // The application quits through its normal quit.
  void quit();
  // Closes the settings panel and reloads the configuration; a change of the shared folders reconnects.
  void reload_config();
  // Called at the start of shutdown (the single-instance guard's release).
  std::function<void()> on_shutdown;

  // Actions.
  void redraw() override;
  void sign_in() override;
  void copy_sign_in_link(std::string page_address) override;
  void reopen_sign_in_page(std::string page_address) override;
  void cancel_sign_in() override;
  void choose_agent(std::int64_t instance_id, std::string name) override;
  void switch_agent() override;
  void lock_private(bool pin_set, bool private_shown) override;
  void pin_key(std::string word) override;
  void close_pin_pad() override;
  void sign_out() override;
  void set_layout(bool bubbles) override;
  void set_theme(std::optional<std::size_t> palette_index) override;
  void match_system() override;
  void step_text_size(int step) override;
  void toggle_settings() override;
  void toggle_side_bar() override;
  void toggle_pause() override;
  void hand_files(std::vector<std::string> paths) override;
  void remove_attachment(std::string path) override;
  bool submit(std::string text) override;
  void send_composer() override;
  void stop() override;
  void answer_request(std::string card_key, int choice) override;
  void answer_question(std::string card_key, std::string word) override;
  void show_whole_preview(std::string card_key, bool shown) override;
  void toggle_group(std::uint64_t group_id) override;
  void show_whole_message(std::int64_t seq, bool shown) override;
  void set_menu_target(MenuTarget target) override;
  void react(std::uint64_t seq, std::string emoji) override;
  void show_reactions(std::uint64_t seq) override;
  void open_emoji_search(std::uint64_t seq) override;
  void find_emoji(std::string query) override;
  void delay_reactions(std::uint64_t seq, float x, float y) override;
  void end_press() override;
  void clear_long_press() override;
  // The switcher.
  void open_switcher() override;
  void filter_switcher(std::string query) override;
  void close_switcher() override;
  void apply_effects(std::size_t candidate) override;
  // Find in chat.
  void open_find() override;
  void find(std::string query) override;
  void show_hit(std::size_t hit) override;
  void close_find() override;

  void check_updates(bool manual) override;
  void install_update() override;
  void open_page(std::string address) override;
  // Settings panel and side bar.
  void share_folder_dialog() override;
  void set_folder_mode(std::string share, std::string mode) override;
  void unshare_folder(std::string share) override;
  void pick_browser(std::string executable) override;
  void set_browser_capability(std::string key, std::string level) override;
  void set_point_secs(std::uint32_t seconds) override;
  void set_browser_enabled(bool on) override;
  // Handing files.
  void hand_pasted(std::vector<PastedPicture> pictures, std::vector<std::string> files) override;

  // Browser lending.
  void start_browser() override;
  void launch_browser() override;
  void restart_browser() override;
  void browser_idle_bar() override;

  // The browser side panel.
  void toggle_browser_panel() override;
  void browser_send(viewer::Command command) override;

  void copy_message() override;
  void quote_message() override;

  // The record. Read and written on the window's thread only, except the cells.
  Config config;
  std::optional<OpenSession> session;
  look::Look agent_look;
  std::shared_ptr<NameCell> agent_name_cell = std::make_shared<NameCell>();
  std::optional<chan::Receiver<look::Look>> looks_rx;
  DeskStage stage = stage::Ready{};
  std::optional<std::string> notice;
  std::optional<PinPad> pin_pad;
  std::optional<ui::FocusHandle> pin_focus;
  bool settings_open = false;
  bool side_open = true;
  bool link_copied = false;
  unsigned last_pending = 0;
  std::optional<TrayTexts> tray_shown;

  Palette palette;
  bool follow_system = false;
  QString ui_font;
  float zoom = 1.0f;
  bool bubbles = true;

  std::unique_ptr<ui::Input> composer;
  std::optional<ui::TextSelection> selection;  // message bodies are selectable in it
  std::optional<MenuTarget> menu_target;       // what the message menu acts on
  std::vector<handed::Handed> attachments;     // going out with the next message
  std::optional<ui::FocusHandle> focus;
  std::shared_ptr<ui::ListState> scroller;
  std::optional<std::size_t> scroll_to;
  std::set<std::uint64_t> expanded;
  std::map<std::int64_t, std::shared_ptr<const views::WholeBody>> whole_bodies;  // long messages opened, by seq
  views::ArrivalMarker arrival;
  ShownState shown_state;

  // The one browser slot of the process: each session's broker, the browser panel and the lending jobs
  // share it, so a browser lent in one session is the same one the next session finds.
  std::shared_ptr<browser::Slot> browser_slot = std::make_shared<browser::Slot>();
  std::shared_ptr<PageCell> page_state = std::make_shared<PageCell>();
  PageState last_page;
  std::optional<std::string> raised_for;  // the browser question a page last brought the window forward for

  // Reactions: the message whose bar is open, its emoji search, and the press that may open a bar.
  std::optional<std::int64_t> bar_target;
  bool emoji_search_open = false;
  std::unique_ptr<ui::Input> emoji_input;
  std::optional<views::PendingPress> pending_press;
  bool long_press = false;
  // The switcher: open while present; its jobs' answers are taken by the poll.
  std::optional<SwitcherState> switcher;
  void take_switcher_results();
  std::optional<ui::Element> render_switcher_box();
  // Card guards: the window shown and not minimised; with window_watch.active, whether the owner can
  // see the cards, told to both guards on each change.
  bool window_visible = true;
  bool cards_in_view = true;
  void window_view_changed();

  // The self-update: its state, the running job's one result, when the last check started; the poll takes
  // the result (true: the application is quitting for the new copy) and starts the automatic check.
  UpdateState update_state = update_state::Idle{};
  std::optional<chan::Receiver<UpdateState>> update_rx;
  std::optional<ui::Instant> last_update_check;
  bool poll_updates();
  views::UpdateShown update_shown() const;

  // Settings panel and side bar: the last refusal of a picked folder, whether the last setting holds for
  // this run only, the browsers offered and their scan, and the folder picker while it is open.
  std::string share_refusal;
  bool kept_in_memory = false;
  // Why, when config.json read but did not take the write (a full disk, an immutable file); empty when
  // it did not read.
  std::string kept_write_failure;
  // Takes a write's result: kept in memory or not, and why.
  void note_stored(const Status& stored);
  std::vector<views::BrowserChoice> installed_browsers;
  std::optional<chan::Receiver<std::vector<views::BrowserChoice>>> browser_scan;
  std::optional<ui::Instant> browsers_scanned_at;
  bool picking_folder = false;
  // Opens the panel (clearing the notice) and looks for browsers anew.
  void open_settings();
  // A folder the owner picked: shared with mode "ask", or its refusal shown.
  void share_picked(const std::string& folder);
  // The poll's part: the browser scan's answer, and another scan at most once a second while open.
  void poll_settings();
  // One settings write: config.json through `store`, then the copy from the file; when the file does not
  // take it, `change` on the copy alone, and the panel says so.
  void keep_setting(const std::function<Status()>& store, const std::function<void(Config&)>& change);
  // Restrictions kept in memory only, in click order: written once config.json reads again and before
  // anything loads it, so that no later load (at "Done", at a connect) brings the higher setting back.
  std::vector<std::function<Status()>> held_writes;
  void hold(std::function<Status()> store);
  void write_held();
  // The running session takes the copy's shares: restrictions at once; additions by connecting again
  // when `reconnect` (a connect reads config.json, so not from a copy the file does not hold).
  void sync_shares(bool reconnect);
  ui::Element render_settings();
  ui::Element render_side();

  // Find in chat (desk_find.cpp): the find bar, the jump that waits for an older page, the row shown as found.
  std::optional<FindBar> finder;
  std::optional<PendingJump> pending_jump;
  std::optional<Highlight> highlight;
  // One pass: another room drops what belonged to the old one, the service search starts after a quiet
  // time and its answer is merged, the pending jump loads older pages, the highlight expires.
  void poll_find();
  void merge_hits(SearchAnswer answer);
  // Scrolls the message list to the entry, with the entry above it in view.
  void reveal_entry(std::size_t entry);
  // Whether the row is drawn as the one found.
  bool found_row(std::size_t row) const;
  std::optional<ui::Element> render_find();
  // The session ended: the find bar, the jump and the highlight go with it.
  void forget_find();
  // Handing files: the hand-over jobs under way, oldest first (their chips come in that order), each with
  // the count of the owner's "Stop sharing" clicks on the handed folder when it began: a stop made after
  // a drop holds when that drop's copies arrive; only a later hand-over shares the folder again.
  struct HandJob {
    chan::Receiver<handed::Batch> result;
    std::uint64_t handed_stops = 0;
  };
  std::deque<HandJob> hand_jobs;
  std::uint64_t handed_stops = 0;

  // Browser lending (desk_lending.cpp): the owner's site sign-in and the browser started for it, the
  // start the lending line asked for, and the watch of the lent browser.
  bool site_signin = false;                // the views offer "Done signing in"
  std::optional<std::string> signin_host;  // the host of the https page the sign-in browser opens
  std::shared_ptr<app::SiteSignin> agent_kept_out = std::make_shared<app::SiteSignin>();  // every session's
  std::shared_ptr<PlainBrowser> plain_browser = std::make_shared<PlainBrowser>();
  std::optional<chan::Receiver<Status>> browser_start;  // present while a start runs
  StopOnRelease browser_watch_stop;
  // The poll's part: a start's failure goes to the notice line.
  void take_browser_start();
  // The quit's part: the watch stopped, the lent browser closed, the sign-in browser told to end.
  void end_lending();
  std::shared_ptr<browser::Launcher> lending_launcher();

  // The browser side panel (desk_panel.cpp): the agent's cloud browser live beside the conversation, and
  // the window's device pixels per logical pixel as the last frame found them.
  BrowserPanel panel;
  float scale = 1.0f;
  void panel_frame_start();
  std::optional<ui::Element> render_panel();

  WindowWatch window_watch;  // bounds and activation from the window's observers

  std::shared_ptr<views::CardGuard> approval_guard;
  std::shared_ptr<views::CardGuard> question_guard;
  // What stood under the question card last frame (the approval card's request and size): when it
  // changes, the question card moves, so it waits again before it answers.
  std::string under_question;
  std::optional<std::string> whole_preview;  // the request whose whole preview is open

 private:
  Desk(ui::Window& window, DeskOptions options);
  void start_session(const Config& fresh, std::int64_t instance);
  void take_connect_result();
  void take_signin_result();
  void take_pin_result();
  void take_hand_results();
  void share_handed();
  void relay_events();
  void watch_first_open();
  void first_open_failed(const Event::Failed& failed);
  void sync_list();
  void update_pending();
  void update_tray();
  void take_page_state();
  void take_tray_commands();
  void save_bounds();
  ShownState summary() const;
  void remeasure_seq(std::int64_t seq);
  // Closes the bar and the search and forgets the press: a seq means nothing in another room.
  void close_reactions();
  ui::Element render_ready();
  ui::Element render_stage();
  ui::Element render_composer_block(bool agent_busy);
  ui::Element with_global_actions(ui::Element root);

  QPointer<ui::Window> window_;
  DeskOptions options_;
  Wake wake_;
  std::unique_ptr<PollDriver> driver_;
  std::shared_ptr<Goodbyes> goodbyes_;
  bool shut_down_ = false;
  // The window's, bound at the first checked call.
  ThreadCheck owner_thread_;
};

// The goodbye of ended sessions: each posted from a worker that holds the link, which stops the link and
// the service client once the goodbye has ended, so the service hears it while the link still stands;
// shutdown waits a while.
class Goodbyes {
 public:
  void post(std::shared_ptr<Link> link, std::shared_ptr<Plane> plane, std::string session_id);
  // Waits until every goodbye posted so far has ended, at most `limit`; true when they all did.
  bool wait(std::chrono::milliseconds limit);

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t running = 0;
  };
  // Shared with the workers, which may outlive the Desk.
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

inline constexpr std::chrono::milliseconds GOODBYE_WAIT{2000};
// How long a left press on a message is held before its reaction bar opens.
inline constexpr std::chrono::milliseconds LONG_PRESS{450};
inline constexpr std::string_view SESSION_ENDED = "stopped: the session ended";

}  // namespace parvisel::shell
