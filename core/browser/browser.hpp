#pragma once
// The lent browser: one Chromium-family browser on the application's own profile, driven over its
// DevTools endpoint on 127.0.0.1, with the control bar in every tab and the agent's actions.
// Threading: used by one thread at a time, the holder of the browser slot; nothing here starts a
// thread or takes a lock. Every wait has a limit.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/browser/bar_nodes.hpp"
#include "core/browser/caught_events.hpp"
#include "core/browser/cdp_allow.hpp"
#include "core/browser/downloads.hpp"
#include "core/browser/driver.hpp"
#include "core/browser/incoming.hpp"
#include "core/util/json.hpp"
#include "core/util/process.hpp"
#include "core/util/result.hpp"
#include "core/util/ws.hpp"

namespace parvisel::browser {

using Clock = std::chrono::steady_clock;

// The name of the page binding through which the bar reports the owner's presses.
inline constexpr std::string_view kBarBinding = "parviselBar";
// The isolated world the bar lives in: page scripts cannot reach its objects or its binding.
inline constexpr std::string_view kBarWorld = "parvisel_bar";

struct Limits {
  std::chrono::milliseconds port_wait{60000};   // for DevToolsActivePort after the start, slow when busy
  // For a tab's first answers as the browser starts (its renderer comes up then, slow when busy), and on
  // a later attach (a switched tab, a socket opened again), which holds the browser meanwhile.
  std::chrono::milliseconds start_answers{60000};
  std::chrono::milliseconds attach_answers{5000};
  std::chrono::milliseconds close_grace{3000};  // for the browser's own close before it is killed
  std::chrono::milliseconds script_wait{15000};  // for a page script's value: page reads and the agent's eval
  // For the agent's own DevTools command and every check of it against the bar, together.
  std::chrono::milliseconds cdp_wait{30000};
  std::uint64_t download_bytes = std::uint64_t{512} << 20;  // a larger download is cancelled
};

// Downloads go here, inside the lent profile, never to the owner's own Downloads folder.
inline constexpr std::string_view kDownloads = "Downloads";

class Browser final : public Driver {
 public:
  // Attaches to a copy already serving DevTools on this profile, else starts the program on it.
  static Result<std::unique_ptr<Browser>> launch(const std::filesystem::path& program,
                                                 const std::filesystem::path& profile, bool headless,
                                                 const std::vector<std::string>& extra, const Limits& limits = {});
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;
  ~Browser() override;

  void set_bar_name(std::string name) override { who_ = std::move(name); }
  std::string page_address() const override;
  std::uint16_t devtools_port() const override { return port_; }
  std::string target_id() const override { return target_; }
  Result<Json> act(const Json& args, const Overtaken& overtaken) override;
  using Driver::act;
  void close() override;
  void show(std::string_view mode, std::string_view text) override;
  bool alive() override;
  bool alive_now() override;
  std::optional<std::string> current_host() override;

  // The process group of a browser this application started (it leads its own group).
  std::optional<pid_t> own_pid() const;
  bool has_browser_socket() const { return browser_socket_.has_value(); }
  std::string bar_name() const override { return who_; }
  std::optional<std::string> held_mode() const override { return held_; }
  void release_hold() override;
  bool take_focus_request() override { return std::exchange(focus_requested_, false); }
  // {url, title} of the current page, read now.
  Json page_info();
  Status cdp_press_key(std::string_view name);
  // Counts the new documents the tab's main frame began loading or took: a change since an input was
  // sent means the page is leaving, or has left, the document that took it.
  std::uint64_t main_frame_moves() const { return main_frame_starts_ + main_frame_documents_; }
  // Reads the title only when the page changed.
  std::pair<std::string, std::string> page() override;
  // Handles what arrived on both sockets since the last call; about 40 ms.
  void poll() override;

  // One DevTools command on the current tab, waiting for its answer until the deadline.
  Result<Json> cdp_call(std::string_view method, Json params, std::chrono::milliseconds deadline);
  // Many commands on the current tab, a few in flight at once: each one's answer, in their order.
  std::vector<Result<Json>> cdp_calls(const std::vector<CdpCommand>& commands, std::chrono::milliseconds deadline);
  // The value of a page expression (promises awaited), or the exception's text.
  Result<Json> cdp_evaluate(std::string_view expression);
  // An expression evaluated in the bar's world of the current tab.
  Result<Json> bar_evaluate(std::string_view expression, std::chrono::milliseconds deadline);
  // A function called with a node of the current tab (by its backend id) as this, in the bar's world.
  Result<Json> bar_call_on(std::int64_t backend_node, std::string_view function, std::chrono::milliseconds deadline);
  // A reading or check of the page, evaluated beside the owner's guard in the bar's world.
  Result<Json> page_read(std::string_view expression, std::chrono::milliseconds deadline);
  // The refusal for a page that switched off the guard, once the reload that mends it is in; reload:
  // the current document was found so, and is reloaded unless the bar's word already had it reloaded.
  Status guard_refusal(bool reload);
  // Reads page events until the deadline.
  Status wait_events(Clock::time_point deadline);
  void wait_for_load();
  Status attach_page(const Json& target);

  // The page as the agent reads it: url, title, numbered element lines, visible text (cut to 12000
  // bytes). Secret fields show whether they are filled, never their value.
  Result<Json> page_snapshot();
  // The result with "page" added: a snapshot, or the page's url and title when that fails.
  Json snapshot_result(Json result);
  // {tag, type, name, secret} of the element with this reference.
  Result<Json> describe(std::string_view ref);

 private:
  struct Child {
    pid_t pid = -1;
    std::optional<process::Ended> ended;
  };
  // One page attached through the browser socket.
  struct Session {
    std::string id;
    std::string target;
    std::set<std::int64_t> bar_contexts;  // live contexts of the bar's world in that page
  };

  Browser(std::optional<Child> child, std::uint16_t port, std::string browser_path);

  static Result<std::unique_ptr<Browser>> attach_running(std::uint16_t port, std::string browser_path,
                                                         const std::filesystem::path& profile, const Limits& limits);
  static Result<std::unique_ptr<Browser>> spawn(const std::filesystem::path& program,
                                                const std::filesystem::path& profile, bool headless,
                                                const std::vector<std::string>& extra, const Limits& limits);
  Status attach_first_page();
  // answers: how long each of the tab's first commands may take.
  Status attach_page(const Json& target, std::chrono::milliseconds answers);
  void reconnect();

  // Actions.
  Result<Json> browser_act(std::string_view action, const Json& args);
  std::string hold_text() const;
  // Why nothing of the current tab may reach the agent now, if so.
  std::optional<std::string> off_web_refusal();
  Result<Json> act_open(const Json& args);
  Result<Json> act_back();
  Result<Json> act_tabs();
  Result<Json> act_switch_tab(const Json& args);
  Result<Json> act_screenshot(const Json& args);
  Result<Json> act_click(const Json& args);
  Result<Json> act_type(const Json& args);
  Result<Json> act_press(const Json& args);
  Result<Json> act_point(const Json& args);
  Result<Json> act_console(const Json& args);
  Result<Json> act_eval(const Json& args);
  Result<Json> act_cdp(const Json& args);
  // The owner's control bar, kept out of the agent's DevTools commands (cdp_bar.cpp).
  // The current document's bar's world on this tab, none when the tab has none (so has no bar).
  Result<std::optional<std::int64_t>> bar_world();
  // The backend node ids of the bar's host and pointer marks on the current tab and of all beneath them,
  // and the nodes that hold them.
  Result<BarTrees> bar_nodes();
  // For each node ({nodeId} or {backendNodeId}): whether the bar drew it (it may since have left the
  // bar) or it lies in the bar; none when it names no node of the tab's document.
  Result<std::vector<std::optional<bool>>> bar_drew(const std::vector<Json>& nodes);
  // Nothing when no node the command names is a node of the bar; else why it is refused.
  Status bar_out_of_params(std::string_view method, const Json& params);
  // The connection's node ids of the bar's nodes (all of its trees), given by pushing them to it; they
  // are noted in the ledger.
  Result<NodeSet> bar_node_ids(const BarTrees& bar);
  // The backend node id of each node object handed out from the page's own world, asked there at once.
  Result<std::vector<std::optional<std::int64_t>>> page_object_backends(const std::vector<std::string>& objects);
  // A search's answer counting only the page's own results; the places of the bar's are noted, and of
  // the page's nodes hidden (by backend id: found only for the bar's place).
  Result<Json> search_without_bar(Json answer, const std::vector<std::int64_t>& hidden = {});
  // The range of a search's results to ask the browser for the agent's range of the page's own.
  void search_range_without_bar(std::string_view method, Json& params) const;
  // For each event (by its place) that puts a node in after one of the bar's: the connection's id of the
  // page's node before it as the page stands now, passing over the bar's (0 for none); an event whose
  // node is gone again is left out.
  std::map<size_t, std::int64_t> page_nodes_before(const Json& events, const NodeSet& bar);
  // The nodes that hold or held a node of the bar, by the connection's ids: their count of children
  // now, without the bar's.
  Result<std::unordered_map<std::int64_t, std::int64_t>> held_counts_now();
  // The agent's selectors and searches, answered as the page without the bar answers them
  // (cdp_bar_select.cpp): the answer, or why there is none; nothing for another command, or where the
  // browser answers itself (no bar, or a node or selector the bar's world cannot read, which the
  // browser then refuses or answers alone).
  std::optional<Result<Json>> bar_world_answer(std::string_view method, const Json& params,
                                               std::chrono::milliseconds deadline);
  Result<std::optional<Json>> select_without_bar(std::string_view method, const Json& params,
                                                 std::chrono::milliseconds deadline);
  // The browser's own answer to a selector that can find the bar's nodes only as themselves, less those
  // (by the connection's ids).
  Result<std::optional<Json>> raw_without_bar(std::string_view method, const Json& params, Json answer,
                                              const NodeSet& bar, std::chrono::milliseconds deadline);
  // A selector that weighs neighbours or content, answered whole by the bar's world (this one).
  Result<std::optional<Json>> weighed_without_bar(std::string_view method, const Json& params, std::int64_t world,
                                                  std::chrono::milliseconds deadline);
  Result<Json> search_checked(const Json& params, std::chrono::milliseconds deadline);
  // The answer with nothing of the bar in it, or why it is withheld; bar_objects: the node objects of
  // the bar it hands out, which the agent may not name.
  Result<Json> answer_without_bar(std::string_view method, const Json& params, Json answer,
                                  std::unordered_set<std::string>& bar_objects);
  // The caught events without those that show or name a node of the bar.
  Json events_without_bar(Json events);
  // The connection's node ids start afresh: on another tab's connection, or in a new document.
  void node_ids_anew();
  bool child_running();
  void end_child(bool close_asked);

  // Browser socket.
  void cdp_connect();
  void cdp_send(const std::optional<std::string>& session, std::string_view method, Json params);
  // True when it read all that was waiting; false when its budget ran out first or the socket closed.
  bool cdp_pump();
  // Reads the browser socket now and then while the page is waited on; fails once the owner has taken
  // the browser, or has overtaken the agent's action in the application, during that action.
  Status owner_first();
  // The end of a wait of this length, or the running action's deadline when that comes first.
  Clock::time_point wait_until(std::chrono::milliseconds wait) const;
  // Reads what the browser socket has now, the owner's presses among it; safe inside a page wait, as
  // what it handles only sends.
  void hear_owner(std::chrono::microseconds wait);
  // Reads both sockets until they fall quiet, each read waiting at most wait; poll waits a little.
  void drain(std::chrono::microseconds wait);
  // What has arrived, without waiting for more.
  void drain_arrived();
  void drop_browser_socket();
  void on_browser_message(const Json& message);
  // Puts the bar's binding into the bar's world of the page the session shows now.
  void bind_bar(const std::string& session, const std::string& target);
  Session* session_named(std::string_view id);
  // The bar's worlds in the current tab that its connections know of; the newest is the current
  // document's, one of an earlier document only fails.
  std::set<std::int64_t> bar_contexts() const;

  // Page socket.
  void on_page_event(const Json& event, bool cut);
  // From now on, only what the page logs afterwards is the agent's.
  void agents_from_now();
  // The current tab's history entry {url, title, ...} as the browser records it: no page script can
  // change it, nor keep it from being read.
  Result<Json> tab_entry();
  Result<std::string> tab_address();
  // Sends without waiting for the answer, which the next reader skips; safe while events are handled.
  // The command's id, when it was sent.
  std::optional<std::uint64_t> page_send(std::string_view method, Json params);
  // An event or an answer read from the page socket (other than the one a call waits for); a cut one
  // kept only its head.
  void on_page_message(const Json& message, bool cut);
  // While the owner holds the tab, and until the events sent during the hold are all read.
  bool page_is_owners() const { return held_.has_value() || hold_tail_.has_value(); }
  void track_context(std::set<std::int64_t>& contexts, std::string_view method, const Json& params);

  // Bar.
  Json bar_state(std::string_view mode, std::string_view text) const;
  std::string bar_push_expression() const;
  void refresh_bar();
  // session: the tab's on the browser socket, or null for the current tab's page socket.
  void on_binding(const Json& params, const Session* session);
  // The bar found the guard switched off in the tab's document: that tab is reloaded.
  void reload_erased(const Session* session);
  void push_to_every_bar(const std::string& expression);
  void hold(std::optional<std::string> mode);

  std::optional<Child> child_;
  std::uint16_t port_ = 0;
  std::string browser_path_;  // "/devtools/browser/<id>" the browser reported
  std::filesystem::path profile_;
  Limits limits_;
  Clock::time_point last_reconnect_{};

  std::optional<ws::Socket> page_socket_;
  std::optional<ws::Socket> browser_socket_;
  Incoming page_in_;
  Incoming browser_in_;
  Clock::time_point owner_read_{};
  std::optional<Downloads> downloads_;
  std::vector<Session> sessions_;
  std::set<std::int64_t> page_bar_contexts_;
  std::uint64_t page_ids_ = 0;
  std::uint64_t browser_ids_ = 0;

  std::string target_;
  std::string page_url_;
  bool off_web_ = false;    // the main frame's last navigation left the web
  bool left_web_ = false;   // it left the web since the agent's action began
  bool acting_ = false;     // an agent's action is running
  const Overtaken* overtaken_ = nullptr;  // while acting_: asked while the action waits
  // While acting_: when the action, every wait of it included, must have ended (none: each wait's own).
  std::optional<Clock::time_point> action_until_;
  // The tab's main frame: loads begun, documents taken, and whether a load is under way.
  std::uint64_t main_frame_starts_ = 0;
  std::uint64_t main_frame_documents_ = 0;
  bool main_loading_ = false;
  // main_frame_documents_ as a page that switched off the guard was reloaded; until an agent's reading
  // has been refused for it, or the tab has gone on to another document, every reading is.
  std::optional<std::uint64_t> guard_reload_;
  std::pair<std::string, std::string> title_cache_;  // url, title

  std::deque<Json> console_;
  // What the page logged at or before this time (milliseconds since the epoch, as the browser stamps
  // its lines) is not the agent's: it came before the agent's attachment to the tab, or in the owner's
  // hold. The browser hands such lines again when a log is switched on, so they are judged by their
  // stamp, and while replaying_ a line without one is not the agent's either.
  double agents_since_ms_ = 0;
  bool replaying_ = false;
  std::vector<std::string> watch_;
  CaughtEvents caught_;
  CdpGate cdp_gate_;  // what the agent's own DevTools commands may name and what undoes them
  BarLedger bar_ledger_;  // what the agent's connection to the tab holds of the bar
  std::optional<std::int64_t> document_node_;  // the connection's id of the document last handed to the agent
  // The bar's nodes a selector can find, as last listed: the bar's world's key for them, their backend ids.
  std::string findable_key_;
  Json findable_backends_ = Json::array();

  std::string who_;
  std::string bar_size_ = "normal";
  std::deque<std::string> bar_log_;
  std::optional<std::string> held_;
  std::string held_page_;  // the page as it was when the owner took hold
  // The command sent as the owner handed back: the page's events before its answer were the owner's.
  std::optional<std::uint64_t> hold_tail_;
  Json last_bar_ = Json{{"mode", "idle"}};
  Json bar_at_ = nullptr;
  bool redraw_pending_ = true;
  bool focus_requested_ = false;
  bool last_probe_alive_ = true;  // an attached copy answered when it was attached
};

// The page the browser started for the owner's own sign-ins opens for this address: the address when
// it is https with a host, else the blank page (a plain http page could be read or changed on the way).
std::string plain_page(std::string_view address);
// Starts the browser on the profile without DevTools, for the owner's own sign-ins, on plain_page of the
// address: the started child, which leads its own group and is not waited for here.
Result<pid_t> launch_plain(const std::filesystem::path& program, const std::filesystem::path& profile,
                           std::string_view address, const std::vector<std::string>& extra);

// The DevTools HTTP endpoint on 127.0.0.1 at this port: the JSON answer, or why there is none.
Result<Json> devtools_get(std::uint16_t port, std::string_view path);
// The page targets of /json/list, in the browser's order.
Result<std::vector<Json>> page_targets(std::uint16_t port);
// A DevTools websocket address is used only when it is on 127.0.0.1 at the expected port.
Result<std::string> checked_devtools_address(const Json& address, std::uint16_t port);

// Only web pages and the blank page are ever opened or switched to for the agent.
bool web_or_blank(std::string_view url);
// The agent's view of the page targets: {tab, url, title, current}.
std::vector<Json> tab_list_json(const std::vector<Json>& targets, std::string_view current);
std::optional<Json> target_by_id(const std::vector<Json>& targets, std::string_view id);

// Whether a bar_evaluate failure means the current document has no bar's world (yet).
bool bar_missing(std::string_view error);
// Whether a reading was refused because the page switched off the guard (and was reloaded).
bool guard_erased(std::string_view error);

// Nothing, or why this is not an element reference ("e" and at most six digits).
Status parse_ref(std::string_view ref);

// Key, code, Windows key code and text of the keys the agent and the live view can press.
struct KeyParts {
  std::string key;
  std::string code;
  int windows_code = 0;
  std::string text;
};
std::optional<KeyParts> key_parts(std::string_view name);

}  // namespace parvisel::browser
