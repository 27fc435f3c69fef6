// The Desk's side of reactions (their part keeps the bar, the search and the press) and of long messages
// opened whole.
#include <QTimer>

#include "desktop/shell/desk.hpp"

namespace parvisel::shell {

namespace {

// The row of the newest message with this seq; none when no message holds it.
std::optional<std::size_t> row_of_seq(const Chat& chat, std::int64_t seq) {
  const auto& items = chat.items();
  for (std::size_t i = items.size(); i-- > 0;) {
    if (const auto* m = items[i].as<chat::Item::Message>(); m && m->msg.seq == seq) return i;
  }
  return std::nullopt;
}

}  // namespace

void Desk::remeasure_seq(std::int64_t seq) {
  if (!session || !scroller) return;
  if (auto row = row_of_seq(session->app().chat, seq)) scroller->remeasure(*row);
}

void Desk::react(std::uint64_t seq, std::string emoji) { reactions_.react(static_cast<std::int64_t>(seq), emoji); }

void Desk::show_reactions(std::uint64_t seq) { reactions_.show(static_cast<std::int64_t>(seq)); }

void Desk::open_emoji_search(std::uint64_t seq) { reactions_.open_search(static_cast<std::int64_t>(seq)); }

void Desk::find_emoji(std::string query) { reactions_.find_emoji(query); }

void Desk::delay_reactions(std::uint64_t seq, float x, float y) {
  const auto s = static_cast<std::int64_t>(seq);
  reactions_.press(s, x, y);
  std::weak_ptr<Desk> weak = std::static_pointer_cast<Desk>(shared_from_this());
  QTimer::singleShot(kLongPress, window_.data(), [weak, s] {
    auto d = weak.lock();
    if (d && d->reactions_.hold(s)) d->redraw();
  });
}

void Desk::end_press() { reactions_.end_press(); }

void Desk::clear_long_press() { reactions_.clear_long_press(); }

void Desk::show_whole_message(std::int64_t seq, bool shown) {
  if (!session || !scroller || !window_) return;
  const auto row = row_of_seq(session->app().chat, seq);
  if (!shown || !row) {
    whole_bodies.erase(seq);
  } else if (const auto* m = session->app().chat.items()[*row].as<chat::Item::Message>()) {
    whole_bodies[seq] = views::open_whole_body(*window_, m->msg.body);
  }
  if (row) scroller->remeasure(*row);
}

}  // namespace parvisel::shell
