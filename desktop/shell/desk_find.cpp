// The Desk's side of find in chat: the bar's intents go to its part, which the list and the frame read.
#include "desktop/shell/desk.hpp"

namespace parvisel::shell {

void Desk::open_find() {
  if (!window_) return;
  finding_.open(*window_);
}

void Desk::find(std::string query) { finding_.find(query); }

void Desk::show_hit(std::size_t hit) { finding_.show_hit(hit); }

void Desk::close_find() {
  finding_.close();
  if (composer) composer->focus();
  redraw();
}

void Desk::reveal_entry(std::size_t entry) {
  // Shown with the entry above it.
  if (scroller && entry < scroller->count()) scroller->scroll_to(entry == 0 ? 0 : entry - 1);
}

std::optional<ui::Element> Desk::render_find() {
  if (settings_.is_open()) return std::nullopt;
  auto model = finding_.model();
  if (!model) return std::nullopt;
  model->agent_name = stages_.agent_look().name;
  return views::render_find_bar(*model, palette, *this);
}

}  // namespace parvisel::shell
