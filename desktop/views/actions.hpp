#pragma once
// What the views' handlers may ask of the root view: the owner's intents, one method each. The root view
// implements them; tests record them. Handlers run on the main thread after the frame that built them and
// reach the root view only through a weak handle (`later`), so a handler outliving it does nothing.
// Every method has an empty body here so a test double overrides only what it watches.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/config/words.hpp"
#include "core/policy/words.hpp"
#include "core/viewer/view.hpp"

namespace parvisel {

// The item the message menu was opened on, named by identity so that a list changing under the open
// menu never moves it to another item: a service message by its seq, a desk-notes group by its id, and
// a line that has neither (a status line, the owner's message being sent) by the text it showed.
struct MenuTarget {
  enum class Kind : std::uint8_t { Message, Group, Line };
  Kind kind = Kind::Line;
  std::int64_t seq = 0;
  std::uint64_t group = 0;
  std::string text;
  bool operator==(const MenuTarget&) const = default;
};

// A picture from the clipboard: the extension of its format and its encoded bytes, which may be asked
// for on another thread (encoding a large picture takes a while).
struct PastedPicture {
  std::string extension;
  std::function<std::string()> bytes;
};

// The empty bodies take their values by copy because the root view's overrides keep them.
// NOLINTBEGIN(performance-unnecessary-value-param)
class Actions : public std::enable_shared_from_this<Actions> {
 public:
  virtual ~Actions() = default;

  // Asks for another frame.
  virtual void redraw() {}

  // Sign-in, agent choice and the PIN pad.
  virtual void sign_in() {}
  virtual void copy_sign_in_link(std::string /*page_address*/) {}
  virtual void reopen_sign_in_page(std::string /*page_address*/) {}
  virtual void cancel_sign_in() {}
  virtual void choose_agent(std::int64_t /*instance_id*/, std::string /*name*/) {}
  virtual void lock_private(bool /*pin_set*/, bool /*private_shown*/) {}
  virtual void pin_key(std::string /*word*/) {}
  virtual void close_pin_pad() {}
  virtual void switch_agent() {}
  virtual void sign_out() {}

  // Look and panels.
  virtual void set_theme(std::optional<std::size_t> /*palette_index*/) {}
  virtual void match_system() {}
  virtual void set_layout(bool /*bubbles*/) {}
  virtual void step_text_size(int /*step*/) {}
  virtual void toggle_settings() {}
  // Closes the settings panel and takes the configuration file as it now stands ("Done").
  virtual void reload_config() {}
  virtual void toggle_side_bar() {}
  virtual void toggle_browser_panel() {}
  virtual void toggle_pause() {}
  virtual void check_updates(bool /*manual*/) {}
  virtual void install_update() {}
  // Opens a page address in the default browser.
  virtual void open_page(std::string /*address*/) {}

  // Shared folders and the lent browser.
  virtual void share_folder_dialog() {}
  virtual void set_folder_mode(std::string /*share*/, config::Mode /*mode*/) {}
  virtual void unshare_folder(std::string /*share*/) {}
  virtual void pick_browser(std::string /*executable*/) {}
  virtual void set_browser_capability(std::string /*key*/, config::Level /*level*/) {}
  // How long the agent's pointer marks stay on a page; 0 until dismissed.
  virtual void set_point_secs(std::uint32_t /*seconds*/) {}
  virtual void set_browser_enabled(bool /*on*/) {}
  // Starts the lent browser for the browser panel (once; a start under way is left alone).
  virtual void start_browser() {}
  virtual void launch_browser() {}
  virtual void restart_browser() {}
  virtual void browser_idle_bar() {}
  virtual void browser_send(viewer::Command /*command*/) {}

  // The conversation. Answers carry the key of the card they were drawn on (the broker's serial of the
  // request or question, never the agent's own id); the root view answers only when that one is still in
  // front.
  virtual bool submit(std::string /*text*/) { return false; }
  virtual void send_composer() {}
  virtual void stop() {}
  // Hands the files to the agent in a job off the window's thread; their chips appear when it is done.
  virtual void hand_files(std::vector<std::string> /*paths*/) {}
  // The same for a paste: its pictures (written to temporary files by the job, removed once copied) and
  // the files it names (handed from where they are).
  virtual void hand_pasted(std::vector<PastedPicture> /*pictures*/, std::vector<std::string> /*files*/) {}
  // Takes the attachment with that path (relative to the handed folder) off the next message.
  virtual void remove_attachment(std::string /*path*/) {}
  virtual void answer_request(std::string /*card_key*/, policy::Choice /*choice*/) {}
  virtual void answer_question(std::string /*card_key*/, policy::Choice /*choice*/) {}
  // Opens or closes the whole preview of the approval card drawn for that request.
  virtual void show_whole_preview(std::string /*card_key*/, bool /*shown*/) {}
  // Opens or closes the whole of a long question on the question card drawn for it.
  virtual void show_whole_question(std::string /*card_key*/, bool /*shown*/) {}
  virtual void toggle_group(std::uint64_t /*group_id*/) {}
  // Opens (or closes) the whole of a long message in its own scrolling box.
  virtual void show_whole_message(std::int64_t /*seq*/, bool /*shown*/) {}

  // Transcript rows: reactions, the message menu, find and the switcher.
  virtual void react(std::uint64_t /*seq*/, std::string /*emoji*/) {}
  virtual void show_reactions(std::uint64_t /*seq*/) {}
  virtual void open_emoji_search(std::uint64_t /*seq*/) {}
  // The emoji search input's whole text, on every change (the transcript trims it and asks the service).
  virtual void find_emoji(std::string /*query*/) {}
  virtual void delay_reactions(std::uint64_t /*seq*/, float /*x*/, float /*y*/) {}
  // The left button came up over a row, or the pointer strayed from the press: no long press follows.
  virtual void end_press() {}
  // The click that ends a long press keeps the reaction bar open and clears the flag.
  virtual void clear_long_press() {}
  // A right press marks what the message menu acts on; copy and quote read it.
  virtual void set_menu_target(MenuTarget /*target*/) {}
  virtual void copy_message() {}
  virtual void quote_message() {}
  virtual void open_find() {}
  virtual void find(std::string /*query*/) {}
  virtual void show_hit(std::size_t /*hit*/) {}
  virtual void close_find() {}
  virtual void open_switcher() {}
  virtual void filter_switcher(std::string /*query*/) {}
  virtual void close_switcher() {}
  virtual void apply_effects(std::size_t /*candidate*/) {}
};
// NOLINTEND(performance-unnecessary-value-param)

// A handler body that runs f on the root view while it exists, then asks for a redraw.
template <class F>
auto later(Actions& actions, F f) {
  return [weak = actions.weak_from_this(), f = std::move(f)](auto&&... args) {
    if (auto a = weak.lock()) {
      f(*a, std::forward<decltype(args)>(args)...);
      a->redraw();
    }
  };
}

}  // namespace parvisel
