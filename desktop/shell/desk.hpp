#pragma once
// The root view of the main window: everything the window keeps between frames (the configuration copy,
// the open core session, the notice line, the inputs and lists, the waiting results of its jobs), the
// owner's intents it carries out (Actions), its drawing, its poll and its shutdown. The session's screens,
// find, reactions, handing, lending, settings, the self-update and the PIN pad are parts it owns: each
// keeps its state private, has its own poll step and model, and shows tests a read-only view.
// Threading: a Desk is made, used and released on the window's thread. Other threads reach it only
// through its wake (a queued call of the poll) and the locked cells of its lending part.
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
#include "desktop/shell/config_saver.hpp"
#include "desktop/shell/desk_jobs.hpp"
#include "desktop/shell/folder_picker.hpp"
#include "desktop/shell/find_part.hpp"
#include "desktop/shell/handing_part.hpp"
#include "desktop/shell/lending_part.hpp"
#include "desktop/shell/pending_jobs.hpp"
#include "desktop/shell/pin_part.hpp"
#include "desktop/shell/ports.hpp"
#include "desktop/shell/settings_part.hpp"
#include "desktop/shell/stages_part.hpp"
#include "desktop/shell/reactions_part.hpp"
#include "desktop/shell/switcher_state.hpp"
#include "desktop/shell/updates_part.hpp"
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

// The session's first thread until it opens: a service that does not answer is said, and a failure that
// asking again could mend is asked again after a pause that grows.
struct FirstOpen {
  static constexpr std::chrono::seconds kSlowAfter{10};
  static constexpr std::chrono::seconds kFirstPause{5};
  static constexpr std::chrono::seconds kLongestPause{60};
  ui::Instant asked;
  bool told_slow = false;                // once per session: later tries have their own line
  std::optional<ui::Instant> again_at;   // set while a failed try waits for the next
  std::chrono::seconds pause = kFirstPause;
};

// The open core session and the relay its events come through (each send wakes the poll).
struct OpenSession {
  session::Session core;
  chan::Receiver<Event> relay;
  std::optional<FirstOpen> first_open;  // none once a thread is open or opening it is given up
  App& app() { return *core.app; }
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

  // One frame of the whole window; changes nothing, so it may run any number of times a frame.
  ui::Element render();
  // Before each frame: the browser panel's newest picture and address, the rows that arrived, and which
  // request each card place draws (a new card waits before it answers).
  void frame_start();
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
  // Closes the settings panel; once the writes posted before have landed, reloads the configuration, and a
  // change of the shared folders reconnects.
  void reload_config();
  // Waits until every config.json write posted so far has run and takes their outcomes (tests: the window
  // itself never waits for the file).
  void flush_saves();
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
  void answer_request(std::string card_key, policy::Choice choice) override;
  void answer_question(std::string card_key, policy::Choice choice) override;
  void show_whole_preview(std::string card_key, bool shown) override;
  void show_whole_question(std::string card_key, bool shown) override;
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
  void set_folder_mode(std::string share, config::Mode mode) override;
  void unshare_folder(std::string share) override;
  void pick_browser(std::string executable) override;
  void set_browser_capability(std::string key, config::Level level) override;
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
  std::optional<std::string> notice;  // the window's notice line; the parts write it too
  std::optional<ui::FocusHandle> pin_focus;
  bool side_open = true;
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
  std::optional<ui::FocusHandle> focus;
  std::shared_ptr<ui::ListState> scroller;
  std::optional<std::size_t> scroll_to;
  std::set<std::uint64_t> expanded;
  std::map<std::int64_t, std::shared_ptr<const views::WholeBody>> whole_bodies;  // long messages opened, by seq
  views::ArrivalMarker arrival;
  ShownState shown_state;

  // The parts.
  const Stages& stages() const { return stages_; }
  Stages& stages() { return stages_; }  // tests put the window on each screen
  const FindInChat& finding() const { return finding_; }
  FindInChat& finding() { return finding_; }  // tests hand it late search answers
  const Reactions& reactions() const { return reactions_; }
  const Handing& handing() const { return handing_; }
  const Lending& lending() const { return lending_; }
  const Settings& settings() const { return settings_; }
  const Updates& updates() const { return updates_; }
  Updates& updates() { return updates_; }  // tests draw the update area in each state
  const PinEntry& pin() const { return pin_; }

  // The switcher: open while present; its jobs' answers are taken by the poll.
  std::optional<SwitcherState> switcher;
  void take_switcher_results();
  std::optional<ui::Element> render_switcher_box();
  // Card guards: the window shown and not minimised; with window_watch.active, whether the owner can
  // see the cards, told to both guards on each change.
  bool window_visible = true;
  bool cards_in_view = true;
  void window_view_changed();

  // Opens the settings panel (clearing the notice) and looks for browsers anew.
  void open_settings();
  // Scrolls the message list to the entry, with the entry above it in view.
  void reveal_entry(std::size_t entry);

  // The browser side panel (desk_panel.cpp): the agent's cloud browser live beside the conversation, and
  // the window's device pixels per logical pixel as the last frame found them.
  BrowserPanel panel;
  float scale = 1.0f;
  std::optional<ui::Element> render_panel();

  WindowWatch window_watch;  // bounds and activation from the window's observers

  std::shared_ptr<views::CardGuard> approval_guard;
  std::shared_ptr<views::CardGuard> question_guard;
  // What stood under the question card last frame (the approval card's request and size): when it
  // changes, the question card moves, so it waits again before it answers.
  std::string under_question;
  // The request whose whole preview is open (its serial), and the preview's pieces and box.
  struct OpenPreview {
    std::string key;
    std::shared_ptr<const views::WholeBody> whole;
  };
  std::optional<OpenPreview> whole_preview;
  // The front request's box of its first lines, made when the card shows it (none when its lines are short
  // enough to set line under line), and the question whose whole text is open.
  std::optional<OpenPreview> first_lines;
  std::optional<OpenPreview> whole_question;

 private:
  Desk(ui::Window& window, DeskOptions options);
  void start_session(const Config& fresh, std::int64_t instance);
  void relay_events();
  void watch_first_open();
  void first_open_failed(const Event::Failed& failed);
  void sync_list();
  void update_pending();
  void update_tray();
  void take_tray_commands();
  void save_bounds();
  // A look setting written through the saver; its outcome goes to the settings panel.
  void save_look(std::string kind, std::function<Status()> write);
  ShownState summary() const;
  void remeasure_seq(std::int64_t seq);
  std::optional<ui::Element> render_find();
  void panel_frame_start();
  ui::Element render_settings();
  ui::Element render_side();
  ui::Element render_ready();
  ui::Element render_stage();
  ui::Element render_composer_block(bool agent_busy);
  ui::Element with_global_actions(ui::Element root);

  QPointer<ui::Window> window_;
  DeskOptions options_;
  // The writes to config.json, off the window's thread. Before the parts, which post to it; it goes after
  // them, giving what still waits a bounded while.
  WindowSaves saves_;
  // The yeses to share new folders whose writes wait on the saver, for every session.
  std::shared_ptr<app::NewShares> new_shares_ = std::make_shared<app::NewShares>();
  Wake wake_;
  std::unique_ptr<PollDriver> driver_;
  PendingJobs jobs_;
  Stages stages_;
  FindInChat finding_;
  Reactions reactions_;
  Handing handing_;
  Lending lending_;
  Settings settings_;
  Updates updates_;
  PinEntry pin_;
  std::shared_ptr<Goodbyes> goodbyes_;
  bool shut_down_ = false;
  // The window's, bound at the first checked call.
  ThreadCheck owner_thread_;
};

// The goodbye of ended sessions: each posted from a worker that holds the link, which posts the report
// still waiting for its gap first and stops the link and the service client once the goodbye has ended,
// so the service hears both while the link still stands; shutdown waits a while.
class Goodbyes {
 public:
  void post(std::shared_ptr<Link> link, std::shared_ptr<Plane> plane, std::shared_ptr<session::ReportLane> reports,
            std::string session_id);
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

inline constexpr std::chrono::milliseconds kGoodbyeWait{2000};
// How long a left press on a message is held before its reaction bar opens.
inline constexpr std::chrono::milliseconds kLongPress{450};
inline constexpr std::string_view kSessionEnded = "stopped: the session ended";

}  // namespace parvisel::shell
