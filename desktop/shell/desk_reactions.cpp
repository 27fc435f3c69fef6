// The root view's reactions: the bar on one message, the emoji search under it, the long press that opens
// the bar, and the reaction requests the transcript sends.
#include <QPointer>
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

void Desk::react(std::uint64_t seq, std::string emoji) {
  const auto s = static_cast<std::int64_t>(seq);
  bar_target.reset();
  emoji_search_open = false;
  if (!session) return;
  session->app().chat.react(s, emoji);
  session->core.perform();
  remeasure_seq(s);
}

void Desk::show_reactions(std::uint64_t seq) {
  const auto s = static_cast<std::int64_t>(seq);
  const std::optional<std::int64_t> old = bar_target;
  bar_target = old == s ? std::nullopt : std::optional<std::int64_t>(s);
  emoji_search_open = false;
  if (old) remeasure_seq(*old);
  remeasure_seq(s);
}

void Desk::open_emoji_search(std::uint64_t seq) {
  const auto s = static_cast<std::int64_t>(seq);
  bar_target = s;
  emoji_search_open = true;
  ui::clear_input(*emoji_input);
  emoji_input->focus();
  if (!session) return;
  session->app().chat.find_emoji("");
  remeasure_seq(s);
}

void Desk::find_emoji(std::string query) {
  if (!session) return;
  session->app().chat.find_emoji(query);
  session->core.perform();
}

void Desk::delay_reactions(std::uint64_t seq, float x, float y) {
  const auto s = static_cast<std::int64_t>(seq);
  pending_press = views::PendingPress{s, x, y};
  std::weak_ptr<Desk> weak = std::static_pointer_cast<Desk>(shared_from_this());
  QTimer::singleShot(LONG_PRESS, window_.data(), [weak, s] {
    auto d = weak.lock();
    if (!d || !d->pending_press || d->pending_press->seq != s) return;
    d->pending_press.reset();
    d->long_press = true;
    if (d->bar_target != s) d->show_reactions(static_cast<std::uint64_t>(s));
    d->redraw();
  });
}

void Desk::end_press() { pending_press.reset(); }

void Desk::clear_long_press() { long_press = false; }

void Desk::close_reactions() {
  bar_target.reset();
  emoji_search_open = false;
  pending_press.reset();
  long_press = false;
}

void Desk::show_whole_message(std::int64_t seq, bool shown) {
  if (!session || !scroller || !window_) return;
  const auto row = row_of_seq(session->app().chat, seq);
  if (!shown || !row) {
    whole_bodies.erase(seq);
  } else if (const auto* m = session->app().chat.items()[*row].as<chat::Item::Message>()) {
    views::BodyPieces pieces = views::body_pieces(m->msg.body);
    auto list = std::make_shared<ui::ListState>(*window_, pieces.size(), views::PIECE_ESTIMATE_PX);
    whole_bodies[seq] = std::make_shared<const views::WholeBody>(views::WholeBody{std::move(pieces), std::move(list)});
  }
  if (row) scroller->remeasure(*row);
}

}  // namespace parvisel::shell
