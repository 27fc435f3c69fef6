// One pass of the root view's poll: results of the jobs, the core's events, the status-bar item, the
// badge and notifications, the window's bounds, and the session's start.
#include <chrono>
#include <utility>

#include "core/chat/phrases.hpp"
#include "core/look/look.hpp"
#include "core/util/thread.hpp"
#include "desktop/shell/desk.hpp"

namespace parvisel::shell {

namespace {

using namespace std::chrono_literals;

template <class... F>
struct Overload : F... {
  using F::operator()...;
};

constexpr std::string_view DROP_NOTE = "Drop files on this window to hand them to your agent.";
constexpr std::string_view ALLOW_BODY = "Open Parvisel to allow it or say no.";

// Carries the core's events from the session's UI channel to the Desk's relay, waking the poll for each;
// ends when the core's last sender or the relay's receiver is gone.
void link_event_forwarder(EventReceiver events, chan::Sender<Event> relay, Wake wake) {
  while (auto event = events.recv()) {
    if (!relay.send(std::move(*event))) return;
    if (wake) wake();
  }
}

// The front browser question of the queue, if one waits for the owner.
std::optional<std::string> browser_question(const App& app) {
  for (const auto& p : app.queue) {
    if (p.kind() == app::Tool::Browser) return p.id;
  }
  return std::nullopt;
}

std::size_t entry_mark(const chat::Item& item) {
  if (const auto* m = item.as<chat::Item::Message>()) return m->msg.body.size();
  if (const auto* s = item.as<chat::Item::Status>()) return s->text.size();
  if (const auto* mine = item.as<chat::Item::Mine>()) return mine->text.size();
  if (const auto* n = item.as<chat::Item::Notes>()) {
    return 100000 * n->lines.size() + (n->lines.empty() ? 0 : n->lines.back().size());
  }
  return 0;
}

}  // namespace

void Desk::poll() {
  owner_thread_.check();
  if (poll_updates()) return;  // quitting for the new copy
  take_page_state();
  take_browser_start();
  take_tray_commands();

  if (looks_rx) {
    if (auto look = looks_rx->try_recv()) {
      agent_look = std::move(*look);
      looks_rx.reset();
      redraw();
    } else if (looks_rx->disconnected()) {
      looks_rx.reset();  // the listing did not have the agent: the look made at the session's start stays
    }
  }

  save_bounds();
  take_pin_result();
  take_hand_results();
  take_connect_result();
  take_signin_result();
  take_switcher_results();
  poll_settings();
  if (panel.tick(wake_, scale)) redraw();

  bool list_changed = false;
  if (session) {
    App& app = session->app();
    relay_events();
    // The rest of what an answer let through, a few per pass; the wake brings the next pass at once.
    if (session && app.run_released() && wake_) wake_();
    watch_first_open();
    (void)app.expire(options_.clock());  // it says how many expired itself
    app.publish();

    Chat& chat = app.chat;
    if (chat.thread()) {
      const auto interval = chat.live() ? std::chrono::milliseconds(60s)
                                        : (chat.waiting() ? std::chrono::milliseconds(1500) : std::chrono::milliseconds(4s));
      if (Chat::Clock::now() - chat.last_fetch() >= interval) chat.want_news();
    }
    const std::size_t before = scroller ? scroller->count() : 0;
    sync_list();
    list_changed = scroller && scroller->count() != before;
    poll_find();
    session->core.perform();
    if (app.quit) {
      app.quit = false;
      quit();
      return;
    }
  }

  update_pending();
  // After the core's events, so the item never lags a pass behind the queue.
  update_tray();
  const ShownState now = summary();
  if (now != shown_state || list_changed) {
    shown_state = now;
    redraw();
  }
}

void Desk::take_page_state() {
  PageState seen;
  {
    std::lock_guard lock(page_state->mutex);
    seen = page_state->state;
  }
  if (seen == last_page) return;
  if (seen.raise && session) {
    // A page may bring the window forward only for a browser question waiting for the owner, and once per
    // question: otherwise a web page could pull keystrokes meant for other programs into the composer.
    auto waiting = browser_question(session->app());
    if (waiting && waiting != raised_for) {
      raised_for = waiting;
      if (options_.bring_back) options_.bring_back();
    }
  }
  if (session) {
    {
      std::lock_guard lock(agent_name_cell->mutex);
      agent_name_cell->name = session->app().agent;
    }
    session->app().set_page(seen.url, seen.title);
  }
  seen.raise = false;
  last_page = std::move(seen);
  redraw();
}

void Desk::take_tray_commands() {
  if (!options_.tray) return;
  for (TrayCommand command : options_.tray->take_commands()) {
    switch (command) {
      case TrayCommand::Open:
        if (options_.bring_back) options_.bring_back();
        break;
      case TrayCommand::Pause:
        if (session) session->app().toggle_pause();
        redraw();
        break;
      case TrayCommand::Settings:
        open_settings();
        redraw();
        if (options_.bring_back) options_.bring_back();
        break;
      case TrayCommand::Quit:
        quit();
        break;
    }
  }
}

void Desk::update_tray() {
  TrayTexts texts;
  if (!session) {
    texts = {"Not connected", "", 0};
  } else {
    const App& app = session->app();
    const auto count = static_cast<unsigned>(app.queue.size());
    if (app.policy.paused) {
      texts = {"Paused: nothing passes", "Resume lending", count};
    } else {
      texts = {"Lent to " + app.agent, "Pause lending", count};
    }
  }
  if (!options_.tray || tray_shown == texts) return;
  options_.tray->show_texts(texts);
  tray_shown = std::move(texts);
}

void Desk::save_bounds() {
  auto bounds = bounds_to_save(window_watch, options_.clock(), config.window);
  if (window_watch.changed_at && options_.clock() - *window_watch.changed_at > std::chrono::seconds(1)) {
    window_watch.changed_at.reset();
  }
  if (!bounds) return;
  config.window = *bounds;
  if (options_.jobs.store_window) (void)options_.jobs.store_window(*bounds);  // kept in memory all the same
}

void Desk::take_connect_result() {
  auto* connecting = std::get_if<stage::Connecting>(&stage);
  if (!connecting) return;
  auto result = connecting->results.try_recv();
  if (!result) {
    if (connecting->results.disconnected()) {
      stage = stage::SignedOut{};
      redraw();
    }
    return;
  }
  // The session starts from what config.json holds now: a share removed or a capability switched off while
  // the connect ran stays removed.
  write_held();
  config = Config::load();
  std::visit(Overload{
                 [&](NotSignedIn& r) {
                   notice = std::move(r.message);
                   stage = stage::SignedOut{};
                 },
                 [&](ChooseAgent& r) {
                   notice = std::move(r.message);
                   stage = stage::ChoosingAgent{std::move(r.rows), r.has_pin, r.unlocked};
                 },
                 [&](Connected& r) {
                   stage = stage::Ready{};
                   start_session(config, r.instance_id);
                 },
             },
             *result);
  redraw();
}

void Desk::start_session(const Config& fresh, std::int64_t instance) {
  end_session();
  agent_look = look::Look{fresh.agent_name, look::cached_avatar(config::dir() / "cache" / "faces", instance),
                          std::nullopt, instance};
  looks_rx.reset();
  if (options_.jobs.instances) {
    looks_rx = options_.jobs.instances(config::id_base(fresh), fresh.key, wake_, instance, palette.dark);
  }
  session::Session core =
      session::start(fresh, instance, options_.start_link, options_.start_live, options_.session_options);
  core.app->browser_slot = browser_slot;
  core.app->site_signin = agent_kept_out;
  panel.link = core.link;
  auto [relay_tx, relay_rx] = chan::channel<Event>();
  if (core.receiver) {
    start_detached(link_event_forwarder, std::move(*core.receiver), std::move(relay_tx), wake_);
    core.receiver.reset();
  }
  // The browser watch reads the agent's name from the start of the session.
  {
    std::lock_guard lock(agent_name_cell->mutex);
    agent_name_cell->name = core.app->agent;
  }
  core.app->chat.note(std::string(DROP_NOTE));
  core.open_first(fresh.thread_id, std::nullopt);
  scroll_to = 0;
  raised_for.reset();
  session.emplace(OpenSession{std::move(core), std::move(relay_rx), FirstOpen{options_.clock()}});
}

void Desk::take_pin_result() {
  if (!pin_pad || !pin_pad->waiting) return;
  PinPad& pad = *pin_pad;
  auto outcome = pad.waiting->try_recv();
  if (!outcome) {
    if (pad.waiting->disconnected()) {
      pad.waiting.reset();
      pad.message = "Could not reach Yeb. Try again.";
      redraw();
    }
    return;
  }
  if (*outcome) {
    pin_pad.reset();
    notice.reset();
    connect();
  } else {
    pad.waiting.reset();
    pad.digits.clear();
    if (pad.mode == views::PinMode::Confirm) {
      pad.mode = views::PinMode::Choose;
      pad.first.clear();
    }
    pad.message = chat::plain_net(outcome->error());
  }
  redraw();
}

void Desk::take_signin_result() {
  auto* signing = std::get_if<stage::SigningIn>(&stage);
  if (!signing) return;
  auto outcome = signing->outcome.try_recv();
  if (!outcome) {
    if (signing->outcome.disconnected()) {
      stage = stage::SignedOut{};
      redraw();
    }
    return;
  }
  if (!*outcome) {
    notice = outcome->error();
    stage = stage::SignedOut{};
    redraw();
    return;
  }
  std::optional<std::string> problem;
  if (options_.jobs.keep_signin) problem = options_.jobs.keep_signin(**outcome);
  if (problem) {
    // Connecting without the kept key would only end on the sign-in screen again, without saying why.
    notice = std::move(problem);
    stage = stage::SignedOut{};
  } else {
    connect();
  }
  redraw();
}

void Desk::relay_events() {
  App& app = session->app();
  while (auto event = session->relay.try_recv()) {
    std::optional<Event::Failed> opening;
    if (const auto* problem = event->get<Event::Problem>();
        problem && problem->failed && problem->failed->what == Event::Failed::What::Open)
      opening = problem->failed;
    app.on_event(std::move(*event));
    if (opening) first_open_failed(*opening);  // after its line, which says why
    app.publish();
    if (!session) return;
  }
}

void Desk::sync_list() {
  if (!scroller) return;
  Chat& chat = session->app().chat;
  const std::size_t count = chat.items().size();
  if (scroll_to) {
    scroller->reset(*scroll_to);
    scroll_to.reset();
  }
  for (const chat::Change& change : chat.take_changes()) {
    std::visit(Overload{
                   [&](const chat::Change::Splice& s) {
                     if (!scroller->splice(s.at, s.at + s.removed, s.inserted)) scroller->reset(count);
                   },
                   [&](const chat::Change::Prepend& p) {
                     if (!scroller->insert(p.at, p.count)) scroller->reset(count);
                   },
                   [&](const chat::Change::Reset&) {
                     scroller->reset(count);
                     // A seq names a message of one room: what was marked in the old one goes.
                     close_reactions();
                     menu_target.reset();
                     whole_bodies.clear();
                   },
               },
               change.kind);
  }
  // A journal that does not add up to the transcript never leaves rows pointing past its end.
  if (scroller->count() != count) scroller->reset(count);
  // A list held at its end is not near its top, even before a layout has placed its rows.
  const std::size_t first = scroller->held_at_end() ? count : scroller->first_visible();
  if (count > 0 && first < 10 && chat.has_older() && !chat.loading_older()) chat.load_older();
}

void Desk::update_pending() {
  unsigned n = 0;
  if (session) {
    const App& app = session->app();
    n = static_cast<unsigned>(app.queue.size()) + (app.chat.question() ? 1u : 0u);
  }
  if (n == last_pending) return;
  if (n > last_pending && !window_watch.active && options_.notifier && session) {
    const App& app = session->app();
    if (!app.queue.empty()) {
      options_.notifier->notify(app.agent + " wants to " + app.queue.back().what, ALLOW_BODY);
    } else if (app.chat.question()) {
      options_.notifier->notify(app.agent + " is asking you", app.chat.question()->detail);
    }
  }
  last_pending = n;
  if (options_.badge) options_.badge->set_count(n);
}

ShownState Desk::summary() const {
  ShownState s;
  if (!session) return s;
  const App& app = *session->core.app;
  const Chat& chat = app.chat;
  s.phrase = chat.phrase();
  s.entries = chat.items().size();
  s.last_mark = chat.items().empty() ? 0 : entry_mark(chat.items().back());
  s.queued = app.queue.size();
  s.question = chat.question().has_value();
  s.paused = app.policy.paused;
  s.waiting = chat.waiting();
  s.status = app.status;
  return s;
}

}  // namespace parvisel::shell
