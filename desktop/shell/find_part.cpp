// Find in chat: the find bar's intents, its service search and the jump to a found message.
#include <QCoreApplication>
#include <QLineEdit>

#include <algorithm>
#include <set>
#include <utility>

#include "core/find/find.hpp"
#include "core/util/text.hpp"
#include "desktop/shell/find_part.hpp"

#include "desktop/shell/desk.hpp"

namespace parvisel::shell {

namespace {

// A service that answers with more than the one page asked for adds no more than that page.
constexpr std::size_t kSearchPage = 50;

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

std::optional<std::int64_t> FindInChat::room() const {
  if (!ports_.session) return std::nullopt;
  const auto& thread = ports_.session->core.app->chat.thread();
  if (!thread) return std::nullopt;
  return thread->id;
}

void FindInChat::open(ui::Window& window) {
  if (!ports_.session) return;
  if (!bar_) {
    bar_.emplace();
    bar_->input = std::make_unique<ui::Input>(window);
    bar_->room = room();
  }
  bar_->input->focus();
  ports_.redraw();
}

void FindInChat::find(const std::string& text) {
  const std::string_view query = text::trim(text);
  std::vector<views::FoundHit> hits;
  if (ports_.session && !query.empty()) {
    for (auto& hit : parvisel::find::search(ports_.session->app().chat.items(), text, kFindLimit)) {
      hits.push_back({std::move(hit), true});
    }
  }
  if (!bar_) {
    ports_.redraw();
    return;
  }
  bar_->hits = std::move(hits);
  bar_->current = 0;
  bar_->stepped = false;
  bar_->room = room();
  bar_->query = std::string(query);
  if (query.empty()) {
    bar_->edited_at.reset();
  } else {
    bar_->edited_at = ports_.clock();
  }
  bar_->search.reset();  // a search still running finds nobody listening
  ports_.redraw();
}

void FindInChat::show_hit(std::size_t i) {
  if (!bar_ || i >= bar_->hits.size()) return;
  const std::optional<std::int64_t> here = room();
  if (bar_->room != here) return;  // hits of another room, until the poll drops them
  bar_->current = i;
  bar_->stepped = true;
  const views::FoundHit& found = bar_->hits[i];
  std::optional<std::size_t> entry;
  if (ports_.session) {
    const auto& items = ports_.session->app().chat.items();
    if (found.hit.seq) {
      // Entries come and go: the message is looked up afresh, never by the index it was found at.
      entry = entry_of(items, *found.hit.seq);
      if (!entry) {
        if (here) pending_jump_ = PendingJump{*found.hit.seq, *here};
        ports_.redraw();
        return;
      }
    } else if (found.loaded && found.hit.index < items.size() && items[found.hit.index].as<chat::Item::Mine>()) {
      entry = found.hit.index;  // the owner's message being sent has no seq
    }
  }
  if (entry) {
    highlight_ = Highlight{found.hit.seq, *entry, ports_.clock(), here};
    ports_.reveal(*entry);
  }
  ports_.redraw();
}

void FindInChat::close() {
  if (bar_) retire(std::move(bar_->input));
  bar_.reset();
}

void FindInChat::forget() {
  if (bar_) retire(std::move(bar_->input));
  bar_.reset();
  pending_jump_.reset();
  highlight_.reset();
}

void FindInChat::poll() {
  if (!ports_.session) return;
  Chat& chat = ports_.session->app().chat;
  const auto& items = chat.items();
  const std::optional<std::int64_t> here = room();
  const ui::Instant now = ports_.clock();

  // Another room is open: what was found in the old one is searched again here, or dropped.
  if (bar_ && bar_->room != here) find(bar_->input ? bar_->input->text() : std::string());
  if (pending_jump_ && pending_jump_->room != here) pending_jump_.reset();
  if (highlight_ && highlight_->room != here) {
    highlight_.reset();
    ports_.redraw();
  }
  if (bar_) {
    // Entries past the transcript's end (it shrank) are no hits any more.
    const std::size_t before = bar_->hits.size();
    std::erase_if(bar_->hits, [&](const views::FoundHit& h) { return h.loaded && h.hit.index >= items.size(); });
    if (bar_->hits.size() != before) {
      if (bar_->current >= bar_->hits.size()) bar_->current = 0;
      ports_.redraw();
    }
  }

  if (bar_ && bar_->edited_at && now - *bar_->edited_at > kSearchQuiet) {
    bar_->edited_at.reset();
    if (here) {
      auto answers = start_search(ports_.wake, ports_.session->core.plane, chat.seat(), *here, bar_->query);
      bar_->search = ports_.jobs.await(std::move(answers), [this](std::optional<SearchAnswer> answer) {
        if (answer) return merge_hits(std::move(*answer));
        if (bar_) bar_->search.reset();
        ports_.redraw();
      });
    }
    ports_.redraw();
  }

  if (pending_jump_) {
    if (auto entry = entry_of(items, pending_jump_->seq)) {
      highlight_ = Highlight{pending_jump_->seq, *entry, now, here};
      pending_jump_.reset();
      ports_.reveal(*entry);
      ports_.redraw();
    } else if (chat.has_older() && chat.oldest() > 1) {
      chat.load_older();  // one page per pass; nothing while one is on its way
    } else if (!chat.loading_older() && !chat.fetching()) {
      pending_jump_.reset();
    }
  }

  if (highlight_ && now - highlight_->at > kHighlightFor) {
    highlight_.reset();
    ports_.redraw();
  }
}

void FindInChat::merge_hits(SearchAnswer answer) {
  if (!bar_) return;
  bar_->search.reset();
  if (!ports_.session) return;
  if (answer.query != bar_->query || !answer.outcome) {
    ports_.redraw();  // a failed search, or one for an older query, adds nothing
    return;
  }
  const Chat& chat = ports_.session->app().chat;
  std::set<std::int64_t> loaded;
  for (const chat::Item& item : chat.items()) {
    if (const auto* m = item.as<chat::Item::Message>()) loaded.insert(m->msg.seq);
  }
  const std::int64_t oldest = chat.oldest();
  std::size_t looked = 0;
  for (plane::Msg& msg : *answer.outcome) {
    if (looked++ >= kSearchPage) break;
    if (loaded.contains(msg.seq)) continue;
    if (oldest >= 1 && msg.seq >= oldest) continue;  // only what lies before the loaded part
    const bool known = std::any_of(bar_->hits.begin(), bar_->hits.end(),
                                   [&](const views::FoundHit& h) { return h.hit.seq == msg.seq; });
    if (known) continue;
    const std::vector<chat::Item> alone{chat::Item{chat::Item::Message{std::move(msg)}}};
    auto hits = parvisel::find::search(alone, answer.query, 1);
    if (!hits.empty()) bar_->hits.push_back({std::move(hits.front()), false});
  }
  ports_.redraw();
}

bool FindInChat::found_row(std::size_t row) const {
  if (!highlight_ || !ports_.session || highlight_->room != room()) return false;
  const auto& items = ports_.session->core.app->chat.items();
  if (row >= items.size()) return false;
  // A message by its seq: older pages put before it move its index.
  if (highlight_->seq) {
    const auto* m = items[row].as<chat::Item::Message>();
    return m && m->msg.seq == *highlight_->seq;
  }
  return row == highlight_->index && items[row].as<chat::Item::Mine>();
}

std::optional<views::FindBarModel> FindInChat::model() const {
  if (!bar_ || !ports_.session) return std::nullopt;
  views::FindBarModel model;
  model.input = bar_->input.get();
  model.query = bar_->input ? bar_->input->text() : std::string();
  model.hits = views::hits_to_show(bar_->hits, bar_->room, room(), ports_.session->app().chat.items().size());
  model.selected = bar_->current;
  model.stepping = bar_->stepped;
  model.service_search = bar_->edited_at.has_value() || bar_->search.has_value();
  return model;
}

}  // namespace parvisel::shell
