// The Desk record, its making and the owner's intents it carries out.
#include "desktop/shell/desk.hpp"

#include <QApplication>
#include <QFontDatabase>

#include <algorithm>
#include <ctime>
#include <utility>

#include "core/util/text.hpp"
#include "desktop/shell/poll_driver.hpp"
#include "desktop/shell/robot_map.hpp"
#include "desktop/shell/settings_rules.hpp"
#include "desktop/ui/appearance.hpp"
#include "desktop/views/approval_cards.hpp"
#include "desktop/views/transcript_rows.hpp"

namespace parvisel::shell {

namespace {

constexpr float kZoomMin = 0.8f;
constexpr float kZoomMax = 2.0f;
constexpr float kRowEstimatePx = 64;

float zoom_of(float stored) {
  if (!(stored > 0)) return 1.0f;  // 0, negative or not a number
  return std::clamp(stored, kZoomMin, kZoomMax);
}

QString ui_font_family() {
  const QString wanted = family(kFontText);
  return QFontDatabase::families().contains(wanted) ? wanted : QApplication::font().family();
}

void apply(const Palette& palette) {
  if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) apply_palette(palette, *app);
}

// Each line behind "> ": a CR before the line feed goes with it, and a final line feed makes no empty line.
std::string quote_lines(std::string_view text) {
  std::string out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    const bool fed = feed != std::string_view::npos;
    std::string_view line = text.substr(start, (fed ? feed : text.size()) - start);
    if (fed && line.ends_with('\r')) line.remove_suffix(1);
    out.append("> ").append(line).append("\n");
    start = fed ? feed + 1 : text.size();
  }
  return out;
}

}  // namespace

Desk::Desk(ui::Window& window, DeskOptions options)
    : window_(&window),
      options_(std::move(options)),
      stages_({config, notice, options_.jobs, jobs_, wake_, saves_, options_.opener, options_.copy_text,
               [this] { return palette.dark; }, [this] { redraw(); }, [this] { connect(); }, [this] { end_session(); },
               [this](Config& loaded) { settings_.settle(loaded); },
               [this](std::int64_t instance) { start_session(config, instance); }}),
      finding_({session, jobs_, wake_, options_.clock, [this] { redraw(); },
                [this](std::size_t entry) { reveal_entry(entry); }}),
      reactions_({session, [this](std::int64_t seq) { remeasure_seq(seq); }}),
      handing_(
          {session, config, notice, saves_, wake_, [this] { redraw(); }, [this] { settings_.shared_again("handed"); }}),
      lending_({session, config, notice, jobs_, wake_, [this] { redraw(); },
                [this] {
                  if (options_.bring_back) options_.bring_back();
                }}),
      settings_({config, session, notice, options_.jobs, saves_, jobs_, wake_, options_.clock, [this] { redraw(); },
                 [this] { connect(); }, [this] { handing_.handed_unshared(); },
                 [this] { lending_.slot()->close_soon(); },
                 [this](const std::filesystem::path& folder) { app::forget_new_share(*new_shares_, folder); }}),
      updates_(
          {options_.jobs, jobs_, wake_, options_.clock, options_.opener, [this] { redraw(); }, [this] { quit(); }}),
      pin_({config, options_.jobs, jobs_, wake_, [this] { redraw(); },
            [this] {
              notice.reset();
              connect();
            }}) {
  composer = std::make_unique<ui::Input>(window);
  reactions_.attach(window);
  selection.emplace(window);
  selection->return_keys_to(*composer);  // a click in a message body leaves typing in the composer
  pin_focus.emplace(window);
  focus.emplace(window);
  panel.attach(window);
  scroller = std::make_shared<ui::ListState>(window, 0, kRowEstimatePx);
  scroller->set_follow_end(true);
  approval_guard = std::make_shared<views::CardGuard>(options_.clock);
  question_guard = std::make_shared<views::CardGuard>(options_.clock);
  goodbyes_ = std::make_shared<Goodbyes>();
  window_watch.active = true;
  window_visible = window.isVisible() && !window.isMinimized();
  window_view_changed();

  config = Config::load();
  const ThemeChoice choice = choose_palette(config.theme, window.observers().appearance());
  palette = choice.palette;
  follow_system = choice.follow_system;
  apply(palette);
  if (options_.tray) options_.tray->set_palette(palette);
  bubbles = config.layout != "columns";
  zoom = zoom_of(config.zoom);
  ui_font = ui_font_family();
}

std::shared_ptr<Desk> Desk::create(ui::Window& window, DeskOptions options) {
  const bool start_poll = options.start_poll;
  const auto interval = options.poll_interval;
  std::shared_ptr<Desk> desk(new Desk(window, std::move(options)));
  std::weak_ptr<Desk> weak = desk;

  ui::WindowObservers& observers = window.observers();
  observers.on_appearance = [weak](ui::Appearance appearance) {
    auto d = weak.lock();
    if (!d) return;
    if (auto next = follow_appearance(d->follow_system, appearance)) {
      d->palette = *next;
      apply(d->palette);
      if (d->options_.tray) d->options_.tray->set_palette(d->palette);
      d->redraw();
    }
  };
  observers.on_activation = [weak](bool active) {
    if (auto d = weak.lock()) {
      track_activation(d->window_watch, active);
      d->window_view_changed();
    }
  };
  observers.on_visibility = [weak](bool visible) {
    if (auto d = weak.lock()) {
      d->window_visible = visible;
      d->window_view_changed();
    }
  };
  observers.on_bounds = [weak](QRect bounds) {
    if (auto d = weak.lock()) track_bounds(d->window_watch, bounds, d->options_.clock());
  };
  // Each frame begins the robot map's next frame before the tree is built, and the Desk notes what the
  // frame will draw (render itself changes nothing).
  window.set_frame_start([w = QPointer<ui::Window>(&window), weak] {
    const QPoint at = w ? w->mapTo(w->window(), QPoint()) : QPoint();
    robot_map_frame_start({static_cast<float>(at.x()), static_cast<float>(at.y()), 0, 0});
    if (auto d = weak.lock()) d->frame_start();
  });

  desk->driver_ = std::make_unique<PollDriver>(
      [weak] {
        if (auto d = weak.lock()) d->poll();
      },
      interval, start_poll);
  desk->wake_ = desk->driver_->wake();
  desk->saves_.wake_with(desk->wake_);
  desk->lending_.start_watch();
  desk->connect();
  return desk;
}

Desk::~Desk() {
  // The release's own clean-up: the session ends (its goodbye is not waited for).
  end_session();
}

void Desk::redraw() {
  if (window_) window_->refresh();
}

void Desk::quit() {
  if (options_.quit) options_.quit();
}

void Desk::check_updates(bool manual) { updates_.check(manual); }

void Desk::install_update() { updates_.install(); }

void Desk::open_page(std::string address) {
  if (options_.opener) (void)options_.opener->open(address);  // the notice stays, so it can be tried again
}

void Desk::connect() {
  pin_.close();
  end_session();
  scroll_to = 0;
  stages_.begin_connect();
}

// Sign-in and agent choice.

void Desk::sign_in() { stages_.sign_in(); }

void Desk::copy_sign_in_link(std::string page_address) { stages_.copy_sign_in_link(page_address); }

void Desk::reopen_sign_in_page(std::string page_address) { stages_.reopen_sign_in_page(page_address); }

void Desk::cancel_sign_in() { stages_.cancel_sign_in(); }

void Desk::choose_agent(std::int64_t instance_id, std::string name) { stages_.choose_agent(instance_id, name); }

void Desk::lock_private(bool pin_set, bool private_shown) {
  if (private_shown) {
    if (!options_.jobs.pin_lock) return;
    pin_.close();
    stages_.await_connect(options_.jobs.pin_lock(config::id_base(config), config.key, wake_, palette.dark));
    return;
  }
  pin_.open(pin_set);
  // Typed digits reach the pad through its own focus.
  if (pin_focus) pin_focus->focus();
}

void Desk::pin_key(std::string word) { pin_.key(word); }

void Desk::close_pin_pad() { pin_key("cancel"); }

void Desk::switch_agent() { stages_.switch_agent(); }

void Desk::sign_out() {
  pin_.close();  // an unlock finishing after the click connects no more
  stages_.sign_out();
}

// Look and panels.

void Desk::save_look(std::string kind, std::function<Status()> write) {
  // Kept in memory all the same; the panel says when the file did not take it.
  saves_.post(std::move(kind), std::move(write), [this](const Status& stored) {
    settings_.note_stored(stored);
    redraw();
  });
}

void Desk::flush_saves() {
  saves_.flush();
  redraw();
}

void Desk::set_layout(bool value) {
  bubbles = value;
  if (options_.jobs.store_layout)
    save_look("layout", [store = options_.jobs.store_layout, value] { return store(value); });
  if (scroller) scroller->remeasure_all();
}

void Desk::set_theme(std::optional<std::size_t> palette_index) {
  const ui::Appearance appearance = window_ ? window_->observers().appearance() : ui::platform_appearance();
  ThemeSetting setting = parvisel::set_theme(palette_index, appearance);
  palette = setting.choice.palette;
  follow_system = setting.choice.follow_system;
  apply(palette);
  if (options_.tray) options_.tray->set_palette(palette);
  if (options_.jobs.store_theme)
    save_look("theme", [store = options_.jobs.store_theme, name = std::move(setting.stored)] { return store(name); });
}

void Desk::match_system() { set_theme(std::nullopt); }

void Desk::step_text_size(int step) {
  auto next = next_text_size(zoom, step);
  if (!next) return;
  zoom = *next;
  if (options_.jobs.store_zoom)
    save_look("zoom", [store = options_.jobs.store_zoom, value = zoom] { return store(value); });
  if (scroller) scroller->remeasure_all();
}

void Desk::toggle_settings() {
  if (settings_.is_open()) {
    reload_config();
    return;
  }
  open_settings();
}

void Desk::toggle_side_bar() { side_open = !side_open; }

void Desk::toggle_pause() {
  if (session) session->app().toggle_pause();
}

// The conversation.

void Desk::stop() {
  if (session) session->app().chat.stop();
}

void Desk::answer_request(std::string card_key, policy::Choice choice) {
  owner_thread_.check();
  if (!session) return;
  App& app = session->app();
  // A card drawn for a request that has gone (answered on the web, expired, cancelled, or sent again by
  // the agent under the same id) answers nothing.
  if (app.queue.empty() || std::to_string(app.queue.front().serial) != card_key) return;
  app.answer(app.queue.front().id, choice);
  if (wake_) wake_();  // what the answer let through beyond the first few runs on the next passes
}

void Desk::answer_question(std::string card_key, policy::Choice choice) {
  owner_thread_.check();
  if (!session) return;
  Chat& chat = session->app().chat;
  if (!chat.question() || std::to_string(chat.question()->serial) != card_key) return;
  chat.answer(policy::choice_word(choice));
}

void Desk::show_whole_preview(std::string card_key, bool shown) {
  if (!shown) {
    if (whole_preview && whole_preview->key == card_key) whole_preview.reset();
    return;
  }
  if (!session || !window_) return;
  const App& app = session->app();
  // Only the request the card shows opens: one that has gone since has nothing to show.
  if (app.queue.empty() || std::to_string(app.queue.front().serial) != card_key) return;
  whole_preview = OpenPreview{std::move(card_key), views::open_card_box(*window_, app.queue.front().preview)};
}

void Desk::show_whole_question(std::string card_key, bool shown) {
  if (!shown) {
    if (whole_question && whole_question->key == card_key) whole_question.reset();
    return;
  }
  if (!session || !window_) return;
  const auto& q = session->app().chat.question();
  // Only the question the card shows opens, and the box keeps the text it was cut from.
  if (!q || std::to_string(q->serial) != card_key) return;
  whole_question = OpenPreview{std::move(card_key), views::open_card_box(*window_, *q->text)};
}

void Desk::set_menu_target(MenuTarget target) { menu_target = std::move(target); }

void Desk::copy_message() {
  if (!session || !menu_target) return;
  auto text = views::menu_message_text(session->app().chat.items(), *menu_target);
  if (text && options_.copy_text) options_.copy_text(*text);
}

void Desk::quote_message() {
  if (!session || !menu_target || !composer) return;
  auto text = views::menu_message_text(session->app().chat.items(), *menu_target);
  if (!text) return;
  // The quote goes in front of whatever the owner had typed.
  ui::set_input_text(*composer, quote_lines(*text) + composer->text());
  composer->focus();
}

void Desk::toggle_group(std::uint64_t group_id) {
  if (!expanded.erase(group_id)) expanded.insert(group_id);
  if (scroller) scroller->remeasure_all();
}

}  // namespace parvisel::shell
