// How the transcript takes the answers of the session's workers and the news of the live relay.
#include <algorithm>
#include <cctype>
#include <type_traits>

#include "core/chat/chat.hpp"
#include "core/chat/phrases.hpp"
#include "core/plane/plane.hpp"
#include "core/util/text.hpp"

namespace parvisel::chat {

namespace {

// The page's messages by seq, each seq once, so a page out of order or with repeats loses nothing.
void order(std::vector<plane::Msg>& messages) {
  std::stable_sort(messages.begin(), messages.end(),
                   [](const plane::Msg& a, const plane::Msg& b) { return a.seq < b.seq; });
  auto same = [](const plane::Msg& a, const plane::Msg& b) { return a.seq == b.seq; };
  messages.erase(std::unique(messages.begin(), messages.end(), same), messages.end());
}

bool status_code_first(std::string_view text) {
  return text.size() >= 5 && std::isdigit(static_cast<unsigned char>(text[0])) &&
         std::isdigit(static_cast<unsigned char>(text[1])) && std::isdigit(static_cast<unsigned char>(text[2])) &&
         text.substr(3, 2) == ": ";
}

std::string padded(std::size_t n) {
  std::string s = std::to_string(n);
  return s.size() < 2 ? " " + s : s;
}

}  // namespace

void Chat::on_event(Event event) {
  owner_thread_.check();
  std::visit(
      [this](auto&& e) {
        using K = std::remove_cvref_t<decltype(e)>;
        if constexpr (std::is_same_v<K, Event::LiveUp>) {
          live_ = true;
          want_news();
        } else if constexpr (std::is_same_v<K, Event::LiveDown>) {
          on_live_down(e);
        } else if constexpr (std::is_same_v<K, Event::RoomMessage>) {
          if (is_open(e.room) && e.seq > newest_) want_news();
        } else if constexpr (std::is_same_v<K, Event::RoomReaction>) {
          if (is_open(e.room) && reactions_rev_ && *reactions_rev_ < e.rev) want_reactions(*reactions_rev_);
        } else if constexpr (std::is_same_v<K, Event::Reactions>) {
          on_reactions(std::forward<decltype(e)>(e));
        } else if constexpr (std::is_same_v<K, Event::Reacted>) {
          on_reacted(std::forward<decltype(e)>(e));
        } else if constexpr (std::is_same_v<K, Event::ReactFailed>) {
          on_react_failed(e);
        } else if constexpr (std::is_same_v<K, Event::Emoji>) {
          if (is_open(e.room)) {
            emoji_query_ = std::move(e.query);
            emoji_found_ = std::move(e.found);
          }
        } else if constexpr (std::is_same_v<K, Event::RoomStatus>) {
          on_room_status(e);
        } else if constexpr (std::is_same_v<K, Event::Messages>) {
          on_messages(std::forward<decltype(e)>(e));
        } else if constexpr (std::is_same_v<K, Event::Threads>) {
          on_threads(std::move(e.threads));
        } else if constexpr (std::is_same_v<K, Event::Opened>) {
          on_opened(std::forward<decltype(e)>(e));
        } else if constexpr (std::is_same_v<K, Event::Posted>) {
          on_posted(e);
        } else if constexpr (std::is_same_v<K, Event::Stopped>) {
          on_stopped(e);
        } else if constexpr (std::is_same_v<K, Event::Note>) {
          note(e.text);
        } else if constexpr (std::is_same_v<K, Event::Problem>) {
          on_problem(std::forward<decltype(e)>(e));
        } else {
          static_assert(broker_kind<K>, "a transcript kind without a handler");
        }
      },
      std::move(event.kind));
}

void Chat::on_live_down(const Event::LiveDown& e) {
  if (live_) note("live updates paused (" + plain_net(plane::owner_words(e.why)) + "); checking every few seconds");
  live_ = false;
}

void Chat::learn_rev(std::int64_t rev) { reactions_rev_ = std::max(rev, reactions_rev_.value_or(0)); }

void Chat::on_reactions(Event::Reactions e) {
  if (!is_open(e.room)) return;
  for (auto& [seq, reactions] : e.changes)
    if (!unconfirmed_.contains(seq)) set_reactions(seq, std::move(reactions));
  learn_rev(e.rev);
  save_cache();
}

void Chat::on_reacted(Event::Reacted e) {
  if (!is_open(e.room)) return;
  unconfirmed_.erase(e.seq);
  set_reactions(e.seq, std::move(e.reactions));
  learn_rev(e.rev);
  save_cache();
}

void Chat::on_react_failed(const Event::ReactFailed& e) {
  if (!is_open(e.room)) return;
  if (auto it = unconfirmed_.find(e.seq); it != unconfirmed_.end()) {
    std::vector<plane::Reaction> before = std::move(it->second);
    unconfirmed_.erase(it);
    set_reactions(e.seq, std::move(before));
  }
  std::string_view why = e.error;
  if (status_code_first(why)) why.remove_prefix(5);
  note("could not react: " + std::string(why));
}

void Chat::on_room_status(const Event::RoomStatus& e) {
  if (!is_open(e.room)) return;
  // The question keeps its line feeds for its card; the status line is one line, where each is a space.
  const std::string detail = clean_paragraphs(e.detail);
  std::string one_line = detail;
  std::replace(one_line.begin(), one_line.end(), '\n', ' ');
  if (e.state == "done" || e.state == "passed" || e.state == "failed") {
    waiting_ = false;
    phrase_.clear();
    question_.reset();
    if (e.state == "failed") note(chat::phrase("failed", detail));
    want_news();
    return;
  }
  waiting_ = true;
  phrase_ = chat::phrase(e.state, one_line);
  // The question belongs to the wait: once the turn moves on, a late answer would approve a stale one.
  if (e.state != "waiting") {
    question_.reset();
    return;
  }
  if (!e.run_id.empty()) {
    std::string text = kept_question(e.detail);
    const bool same = question_ && question_->run_id == e.run_id && question_->request_id == e.request_id &&
                      question_->text && *question_->text == text;
    if (!same) {
      question_ = Question{e.run_id, e.request_id, detail, std::make_shared<const std::string>(std::move(text)),
                           ++question_serials_};
    }
  }
}

void Chat::on_messages(Event::Messages e) {
  // Only the answer to the request in flight is used: a late page of another request or thread could
  // otherwise end a fetch that is still going, or move the transcript's bounds backwards.
  const Asked asked{e.room, e.which, e.from};
  if (e.which == plane::Which::Older) {
    if (older_ != asked) return;
    older_.reset();
    older_page(std::move(e.page));
  } else {
    if (newer_ != asked) return;
    newer_.reset();
    newer_page(std::move(e.page), e.which);
  }
}

void Chat::older_page(plane::Page page) {
  std::vector<plane::Msg>& all = page.messages;
  order(all);
  if (oldest_ != 0) std::erase_if(all, [&](const plane::Msg& m) { return m.seq >= oldest_; });
  const std::size_t room = items_.size() < kMaxItems ? kMaxItems - items_.size() : 0;
  const std::size_t taken = std::min(all.size(), room);
  if (taken == 0) {
    has_older_ = false;
    return;
  }
  all.erase(all.begin(), all.end() - static_cast<std::ptrdiff_t>(taken));
  oldest_ = all.front().seq;
  has_older_ = page.more_before.value_or(false) && items_.size() + taken < kOlderLimit;
  std::size_t at = items_.size();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].as<Item::Message>()) {
      at = i;
      break;
    }
  }
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(at), taken, Item{});
  for (std::size_t i = 0; i < taken; ++i) items_[at + i].kind.emplace<Item::Message>(std::move(all[i]));
  changed(Change{Change::Prepend{at, taken}});
}

void Chat::newer_page(plane::Page page, plane::Which which) {
  if (page.you != 0) my_seat_ = page.you;
  if (from_cache_) {
    from_cache_ = false;
    if (page.full) {
      // Too much is missing between the cache and now: start again from the newest page.
      const auto before = items_.size();
      std::erase_if(items_, [](const Item& item) { return item.as<Item::Message>() != nullptr; });
      if (items_.size() != before) changed(Change{Change::Reset{}});
      has_older_ = false;
      newest_ = oldest_ = 0;
      fetch_again_ = false;
      want_news();
      return;
    }
  }
  const std::int64_t newest_before = newest_;
  const bool had_oldest = oldest_ != 0;
  bool from_agent = false;
  order(page.messages);
  for (plane::Msg& m : page.messages) {
    if (m.seq <= newest_) continue;
    if (m.kind == "person" && my_seat_ != 0 && m.seat_id == my_seat_) {
      for (std::size_t i = 0; i < items_.size(); ++i) {
        if (const auto* mine = items_[i].as<Item::Mine>(); mine && mine->text == m.body) {
          items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
          changed(Change{Change::Splice{i, 1, 0}});
          break;
        }
      }
    }
    if (m.kind == "instance") from_agent = true;
    if (oldest_ == 0) oldest_ = m.seq;
    newest_ = m.seq;
    push(Item{Item::Message{std::move(m)}});
  }
  if (!had_oldest && oldest_ != 0) has_older_ = page.more_before.value_or(false);
  // A full page may end before the room's last message, and a message posted between the service's read
  // of the page and its read of last_seq is in neither: `newest` stays at what arrived and the follow-up
  // fetch starts there, so nothing in between is skipped. A page that brought nothing new asks for nothing
  // more; the next news does.
  const bool more_after = page.full && which == plane::Which::Newer;
  if ((more_after || page.last_seq > newest_) && newest_ > newest_before) fetch_again_ = true;
  if (page.reactions_rev) {
    const std::int64_t rev = *page.reactions_rev;
    if (!reactions_rev_) {
      reactions_rev_ = rev;
      if (rev > 0) want_reactions(0);
    } else if (*reactions_rev_ < rev) {
      want_reactions(*reactions_rev_);
    }
  }
  save_cache();
  if (from_agent && !live_) {
    waiting_ = false;
    phrase_.clear();
  }
  trim();
  if (fetch_again_) {
    fetch_again_ = false;
    want_news();
  }
}

void Chat::on_threads(std::vector<plane::Thread> list) {
  if (list.empty()) {
    note("no threads yet; /new starts one");
  } else {
    note("threads:");
    for (std::size_t i = 0; i < list.size(); ++i) {
      const plane::Thread& t = list[i];
      const std::string mark = thread_ && thread_->id == t.id ? "*" : " ";
      const std::string name = t.name.empty() ? "thread " + std::to_string(t.id) : text::shown_name(t.name);
      note(mark + " " + padded(i + 1) + ". " + name + " [" + text::shown_name(t.kind) + "] " +
           text::shown_name(t.last));
    }
    note("/open N to switch");
  }
  threads_ = std::move(list);
}

void Chat::on_opened(Event::Opened e) {
  if (e.renew) {
    // The owner may have left the thread meanwhile; a new seat for it must not take them back.
    if (is_open(e.thread.id)) {
      seat_ = std::move(e.seat);
      want_news();
    }
    return;
  }
  open(std::move(e.thread), std::move(e.seat));
}

void Chat::on_posted(const Event::Posted& e) {
  if (!is_open(e.room)) return;
  if (posts_ > 0) {
    --posts_;
    if (posts_ == 0 && phrase_ == "sending") phrase_.clear();
  }
  want_news();
}

void Chat::on_stopped(const Event::Stopped& e) {
  if (!is_open(e.room)) return;
  if (stops_ > 0) {
    --stops_;
    if (stops_ == 0 && phrase_ == "stopping") phrase_.clear();
  }
  if (e.stopped) note("stopped");
}

void Chat::on_problem(Event::Problem e) {
  if (e.failed && is_open(e.failed->room)) {
    const Event::Failed& f = *e.failed;
    const Asked asked{f.room, f.which, f.from};
    switch (f.what) {
      case Event::Failed::What::Fetch:
        if (f.seat_refused) seat_given_up_ = true;
        if (f.which == plane::Which::Older) {
          if (older_ == asked) older_.reset();
        } else if (newer_ == asked) {
          // The next tick of the news timer asks again; asking at once would loop during an outage.
          newer_.reset();
          fetch_again_ = false;
        }
        break;
      case Event::Failed::What::Post:
        if (posts_ > 0) {
          --posts_;
          if (posts_ == 0 && phrase_ == "sending") {
            phrase_.clear();
            waiting_ = false;
          }
        }
        break;
      case Event::Failed::What::Stop:
        if (stops_ > 0) {
          --stops_;
          if (stops_ == 0 && phrase_ == "stopping") phrase_.clear();
        }
        break;
      case Event::Failed::What::Open: break;
    }
  }
  note("✗ " + plane::owner_words(e.text));
}

}  // namespace parvisel::chat
