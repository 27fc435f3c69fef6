// The reaction bar, its emoji search and the held press, and the reactions the transcript sends.
#include "desktop/shell/reactions_part.hpp"

#include "desktop/shell/desk.hpp"

namespace parvisel::shell {

void Reactions::attach(ui::Window& window) {
  emoji_input_ = std::make_unique<ui::Input>(window);
  state_.emoji_input = emoji_input_.get();
}

void Reactions::react(std::int64_t seq, const std::string& emoji) {
  state_.bar_target.reset();
  state_.search_open = false;
  // Without a session the bar still closes, but nothing is sent or remeasured.
  if (!ports_.session) return;
  ports_.session->app().chat.react(seq, emoji);
  ports_.session->core.perform();
  ports_.remeasure(seq);
}

void Reactions::show(std::int64_t seq) {
  const std::optional<std::int64_t> old = state_.bar_target;
  // With the bar on 7, show(7) closes it, while show(9) moves it to 9; then both rows are
  // remeasured, as one loses the bar and the other gains it.
  state_.bar_target = old == seq ? std::nullopt : std::optional<std::int64_t>(seq);
  state_.search_open = false;
  if (old) ports_.remeasure(*old);
  ports_.remeasure(seq);
}

void Reactions::open_search(std::int64_t seq) {
  state_.bar_target = seq;
  state_.search_open = true;
  ui::clear_input(*emoji_input_);
  emoji_input_->focus();
  if (!ports_.session) return;
  ports_.session->app().chat.find_emoji("");
  ports_.remeasure(seq);
}

void Reactions::find_emoji(const std::string& query) {
  if (!ports_.session) return;
  ports_.session->app().chat.find_emoji(query);
  ports_.session->core.perform();
}

void Reactions::press(std::int64_t seq, float x, float y) { state_.pending_press = views::PendingPress{seq, x, y}; }

bool Reactions::hold(std::int64_t seq) {
  // A late hold for 7 does nothing once that press has ended or a press on 9 has replaced it.
  if (!state_.pending_press || state_.pending_press->seq != seq) return false;
  state_.pending_press.reset();
  state_.long_press = true;
  // show toggles, so calling it for the bar already open would close it under the held finger or
  // button. The long press is marked either way.
  if (state_.bar_target != seq) show(seq);
  return true;
}

void Reactions::close() {
  state_.bar_target.reset();
  state_.search_open = false;
  state_.pending_press.reset();
  state_.long_press = false;
}

}  // namespace parvisel::shell
