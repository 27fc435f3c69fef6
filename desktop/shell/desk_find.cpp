// Find in chat: the find bar's intents, its service search and the jump to a found message.
#include <QCoreApplication>
#include <QLineEdit>

#include <algorithm>
#include <set>
#include <utility>

#include "core/find/find.hpp"
#include "core/util/text.hpp"
#include "desktop/shell/desk.hpp"

namespace parvisel::shell {

namespace {

// A service that answers with more than the one page asked for adds no more than that page.
constexpr std::size_t SEARCH_PAGE = 50;

std::optional<std::int64_t> room_of(const std::optional<OpenSession>& session) {
  if (!session) return std::nullopt;
  const auto& thread = session->core.app->chat.thread();
  if (!thread) return std::nullopt;
  return thread->id;
}

// The first entry, from the oldest, that is the service message of this seq.
std::optional<std::size_t> entry_of(const std::deque<chat::Item>& items, std::int64_t seq) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (const auto* m = items[i].as<chat::Item::Message>(); m && m->msg.seq == seq) return i;
  }
  return std::nullopt;
}

// The input may be the one whose Escape closed the bar: its widget goes once that key event has ended.
void retire(std::unique_ptr<ui::Input> input) {
  if (!input) return;
  if (QLineEdit* widget = input->widget()) widget->hide();
  if (QCoreApplication* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(app, [held = std::shared_ptr<ui::Input>(std::move(input))] {}, Qt::QueuedConnection);
  }
}

}  // namespace

void Desk::open_find() {
  if (!session || !window_) return;
  if (!finder) {
    finder.emplace();
    finder->input = std::make_unique<ui::Input>(*window_);
    finder->room = room_of(session);
  }
  finder->input->focus();
  redraw();
}

void Desk::find(std::string text) {
  const std::string_view query = text::trim(text);
  std::vector<views::FoundHit> hits;
  if (session && !query.empty()) {
    for (auto& hit : parvisel::find::search(session->app().chat.items(), text, FIND_LIMIT)) {
      hits.push_back({std::move(hit), true});
    }
  }
  if (!finder) {
    redraw();
    return;
  }
  finder->hits = std::move(hits);
  finder->current = 0;
  finder->stepped = false;
  finder->room = room_of(session);
  finder->query = std::string(query);
  if (query.empty()) {
    finder->edited_at.reset();
  } else {
    finder->edited_at = options_.clock();
  }
  finder->search.reset();  // a search still running finds nobody listening
  redraw();
}

void Desk::show_hit(std::size_t i) {
  if (!finder || i >= finder->hits.size()) return;
  const std::optional<std::int64_t> room = room_of(session);
  if (finder->room != room) return;  // hits of another room, until the poll drops them
  finder->current = i;
  finder->stepped = true;
  const views::FoundHit& found = finder->hits[i];
  std::optional<std::size_t> entry;
  if (session) {
    const auto& items = session->app().chat.items();
    if (found.hit.seq) {
      // Entries come and go: the message is looked up afresh, never by the index it was found at.
      entry = entry_of(items, *found.hit.seq);
      if (!entry) {
        if (room) pending_jump = PendingJump{*found.hit.seq, *room};
        redraw();
        return;
      }
    } else if (found.loaded && found.hit.index < items.size() && items[found.hit.index].as<chat::Item::Mine>()) {
      entry = found.hit.index;  // the owner's message being sent has no seq
    }
  }
  if (entry) {
    highlight = Highlight{found.hit.seq, *entry, options_.clock(), room};
    reveal_entry(*entry);
  }
  redraw();
}

void Desk::close_find() {
  if (finder) retire(std::move(finder->input));
  finder.reset();
  if (composer) composer->focus();
  redraw();
}

void Desk::forget_find() {
  if (finder) retire(std::move(finder->input));
  finder.reset();
  pending_jump.reset();
  highlight.reset();
}

void Desk::reveal_entry(std::size_t entry) {
  // Shown with the entry above it.
  if (scroller && entry < scroller->count()) scroller->scroll_to(entry == 0 ? 0 : entry - 1);
}

void Desk::poll_find() {
  if (!session) return;
  Chat& chat = session->app().chat;
  const auto& items = chat.items();
  const std::optional<std::int64_t> room = room_of(session);
  const ui::Instant now = options_.clock();

  // Another room is open: what was found in the old one is searched again here, or dropped.
  if (finder && finder->room != room) find(finder->input ? finder->input->text() : std::string());
  if (pending_jump && pending_jump->room != room) pending_jump.reset();
  if (highlight && highlight->room != room) {
    highlight.reset();
    redraw();
  }
  if (finder) {
    // Entries past the transcript's end (it shrank) are no hits any more.
    const std::size_t before = finder->hits.size();
    std::erase_if(finder->hits, [&](const views::FoundHit& h) { return h.loaded && h.hit.index >= items.size(); });
    if (finder->hits.size() != before) {
      if (finder->current >= finder->hits.size()) finder->current = 0;
      redraw();
    }
  }

  if (finder && finder->edited_at && now - *finder->edited_at > SEARCH_QUIET) {
    finder->edited_at.reset();
    if (room) {
      finder->search = jobs_.await(start_search(wake_, session->core.plane, chat.seat(), *room, finder->query),
                                   [this](std::optional<SearchAnswer> answer) {
                                     if (answer) return merge_hits(std::move(*answer));
                                     if (finder) finder->search.reset();
                                     redraw();
                                   });
    }
    redraw();
  }

  if (pending_jump) {
    if (auto entry = entry_of(items, pending_jump->seq)) {
      highlight = Highlight{pending_jump->seq, *entry, now, room};
      pending_jump.reset();
      reveal_entry(*entry);
      redraw();
    } else if (chat.has_older() && chat.oldest() > 1) {
      chat.load_older();  // one page per pass; nothing while one is on its way
    } else if (!chat.loading_older() && !chat.fetching()) {
      pending_jump.reset();
    }
  }

  if (highlight && now - highlight->at > HIGHLIGHT_FOR) {
    highlight.reset();
    redraw();
  }
}

void Desk::merge_hits(SearchAnswer answer) {
  if (!finder) return;
  finder->search.reset();
  if (!session) return;
  if (answer.query != finder->query || !answer.outcome) {
    redraw();  // a failed search, or one for an older query, adds nothing
    return;
  }
  const Chat& chat = session->app().chat;
  std::set<std::int64_t> loaded;
  for (const chat::Item& item : chat.items()) {
    if (const auto* m = item.as<chat::Item::Message>()) loaded.insert(m->msg.seq);
  }
  const std::int64_t oldest = chat.oldest();
  std::size_t looked = 0;
  for (plane::Msg& msg : *answer.outcome) {
    if (looked++ >= SEARCH_PAGE) break;
    if (loaded.contains(msg.seq)) continue;
    if (oldest >= 1 && msg.seq >= oldest) continue;  // only what lies before the loaded part
    const bool known = std::any_of(finder->hits.begin(), finder->hits.end(),
                                   [&](const views::FoundHit& h) { return h.hit.seq == msg.seq; });
    if (known) continue;
    const std::vector<chat::Item> alone{chat::Item{chat::Item::Message{std::move(msg)}}};
    auto hits = parvisel::find::search(alone, answer.query, 1);
    if (!hits.empty()) finder->hits.push_back({std::move(hits.front()), false});
  }
  redraw();
}

bool Desk::found_row(std::size_t row) const {
  if (!highlight || !session || highlight->room != room_of(session)) return false;
  const auto& items = session->core.app->chat.items();
  if (row >= items.size()) return false;
  // A message by its seq: older pages put before it move its index.
  if (highlight->seq) {
    const auto* m = items[row].as<chat::Item::Message>();
    return m && m->msg.seq == *highlight->seq;
  }
  return row == highlight->index && items[row].as<chat::Item::Mine>();
}

std::optional<ui::Element> Desk::render_find() {
  if (!finder || !session || settings_open) return std::nullopt;
  views::FindBarModel model;
  model.input = finder->input.get();
  model.query = finder->input ? finder->input->text() : std::string();
  model.hits = views::hits_to_show(finder->hits, finder->room, room_of(session), session->app().chat.items().size());
  model.selected = finder->current;
  model.stepping = finder->stepped;
  model.service_search = finder->edited_at.has_value() || finder->search.has_value();
  model.agent_name = agent_look.name;
  return views::render_find_bar(model, palette, *this);
}

}  // namespace parvisel::shell
