// One pass of the root view's poll: results of the jobs, the core's events, the status-bar item, the
// badge and notifications, the window's bounds, and the session's start.
#include <chrono>
#include <utility>

#include "core/util/overload.hpp"
#include "desktop/shell/desk.hpp"

namespace parvisel::shell {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kDropNote = "Drop files on this window to hand them to your agent.";
constexpr std::string_view kAllowBody = "Open Parvisel to allow it or say no.";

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
  jobs_.drain();
  saves_.take();
  if (updates_.quitting()) return;  // for the new copy
  updates_.poll();
  lending_.take_page_state();
  take_tray_commands();
  save_bounds();
  handing_.poll();
  take_switcher_results();
  settings_.poll();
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
      const auto interval = chat.live()
                                ? std::chrono::milliseconds(60s)
                                : (chat.waiting() ? std::chrono::milliseconds(1500) : std::chrono::milliseconds(4s));
      if (Chat::Clock::now() - chat.last_fetch() >= interval) chat.want_news();
    }
    const std::size_t before = scroller ? scroller->count() : 0;
    sync_list();
    list_changed = scroller && scroller->count() != before;
    finding_.poll();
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
      case TrayCommand::Quit: quit(); break;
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
  if (options_.jobs.store_window)  // kept in memory all the same
    saves_.post("window", [store = options_.jobs.store_window, bounds = *bounds] { return store(bounds); });
}

void Desk::start_session(const Config& fresh, std::int64_t instance) {
  end_session();
  session::Session core = session::start(fresh, instance, options_.start_link, options_.start_live,
                                         options_.session_options);
  lending_.session_started(*core.app);
  // An answer that keeps something in config.json (a shared folder, a lent browser, a capability from
  // now on) writes on the saver, never waiting here; the copy follows the file.
  core.app->new_shares = new_shares_;  // the saver outlives the session, and so do its writes
  core.app->save_config = [this](App::ConfigWrite write, App::SaveDone done) {
    const std::uint64_t ticket = settings_.answering(write);
    // The owner's latest choices as the window holds them, the file's content with those still on their way.
    saves_.post(
        "", [write = std::move(write.write), view = config] { return write(view); },
        [this, ticket, setting = write.setting, name = std::move(write.name),
         written_name = std::move(write.written_name), change = std::move(write.change),
         done = std::move(done)](const Status& saved) {
          done(saved);
          settings_.answer_written(ticket, saved, setting, written_name ? written_name() : name, change);
          redraw();
        });
  };
  panel.link = core.link;
  // The core's events wake the poll as they are sent.
  EventReceiver relay;
  if (core.receiver) {
    relay = std::move(*core.receiver);
    core.receiver.reset();
    if (wake_) relay.on_send(wake_);
  }
  core.app->chat.note(std::string(kDropNote));
  core.open_first(fresh.thread_id, std::nullopt);
  scroll_to = 0;
  session.emplace(OpenSession{std::move(core), std::move(relay), FirstOpen{options_.clock()}});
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
                     reactions_.close();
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
      options_.notifier->notify(app.agent + " wants to " + app.queue.back().what, kAllowBody);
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
