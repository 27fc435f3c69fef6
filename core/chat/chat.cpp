// The transcript's items and journal, opening threads, and the requests for newer messages.
#include "core/chat/chat.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

#include "core/chat/cache.hpp"
#include "core/chat/phrases.hpp"
#include "core/util/text.hpp"
#include "core/util/thread.hpp"

namespace parvisel::chat {

// Edits to the transcript are also written to a journal by index, so a reader can replay them in
// order. Opening another thread clears the old state, loads the cached messages, then fetches from
// the newest cached seq onward. Service requests are only queued as effects; take_changes and
// take_effects hand over the two queues and leave them empty. note_lines_ must match the lines
// held in items_, since folding depends on it.
std::string clean_line(std::string_view text) {
  std::string spaced(text);
  std::replace(spaced.begin(), spaced.end(), '\t', ' ');
  return text::escape_invisible(spaced).text;
}

std::string clean_paragraphs(std::string_view text) {
  // The head reads no further than its lookahead past kStatusDetailBytes: only that much of the text is
  // copied, its tabs spaced out.
  const std::string_view read = text::cut_at_char_boundary(text, kStatusDetailBytes + text::kHeadLookahead);
  std::string spaced(read);
  std::replace(spaced.begin(), spaced.end(), '\t', ' ');
  text::EscapedHead head = text::escape_invisible_head(spaced, kStatusDetailBytes, text::Layout::Paragraphs);
  // Adds the bytes the head left out of read to those that never reached read; the note is skipped
  // only when both are zero.
  const std::size_t left_out = head.left_out + (text.size() - read.size());
  if (left_out == 0) return std::move(head.shown.text);
  return head.shown.text + text::left_out_note(left_out);
}

std::string kept_question(std::string_view text) {
  const std::string_view head = text::cut_at_char_boundary(text, kQuestionBytes);
  std::string kept(head);
  std::replace(kept.begin(), kept.end(), '\t', ' ');
  if (head.size() < text.size()) kept += text::left_out_note(text.size() - head.size());
  return kept;
}

Chat::Chat(std::string agent) : agent_(std::move(agent)), last_fetch_(Clock::now()) {}

void Chat::note(const std::string& raw) {
  std::string text = clean_line(raw);
  if (!items_.empty()) {
    // An outage repeats the same failure every few seconds; once is enough.
    if (const auto* last = items_.back().as<Item::Status>(); last && last->text == text) return;
  }
  push(Item{Item::Status{std::move(text)}});
  trim();
}

void Chat::desk_note(const std::string& raw) {
  std::string line = clean_line(raw);
  if (!items_.empty()) {
    if (auto* notes = items_.back().as<Item::Notes>(); notes && notes->lines.size() < kMaxGroupLines) {
      notes->lines.push_back(std::move(line));
      const auto last = static_cast<std::uint64_t>(items_.size() - 1);
      changed(Change{Change::Splice{last, 1, 1}});
      ++note_lines_;
      fold_old_notes();
      return;
    }
  }
  ++group_count_;
  push(Item{Item::Notes{{std::move(line)}, group_count_}});
  ++note_lines_;
  trim();
  fold_old_notes();
}

void Chat::fold_old_notes() {
  while (note_lines_ > kNoteLinesKept) {
    std::optional<std::size_t> oldest;
    for (std::size_t start : {folded_before_, std::size_t{0}}) {
      for (std::size_t i = start; i + 1 < items_.size() && !oldest; ++i)
        if (const auto* n = items_[i].as<Item::Notes>(); n && !n->lines.empty()) oldest = i;
      if (oldest) break;
    }
    if (!oldest) return;
    auto& notes = *items_[*oldest].as<Item::Notes>();
    const Item::Notes::Folded counted = count_steps(notes.lines);
    notes.folded.lines += counted.lines;
    notes.folded.steps += counted.steps;
    notes.folded.asked += counted.asked;
    notes.folded.problems += counted.problems;
    note_lines_ -= notes.lines.size();
    // Swapping with an empty vector drops the old buffer, which clear() would keep; the size must
    // be subtracted before this.
    std::vector<std::string>().swap(notes.lines);
    folded_before_ = *oldest + 1;
    changed(Change{Change::Splice{*oldest, 1, 1}});
  }
}

void Chat::push(Item item) {
  const auto at = static_cast<std::uint64_t>(items_.size());
  items_.push_back(std::move(item));
  changed(Change{Change::Splice{at, 0, 1}});
}

void Chat::trim() {
  if (items_.size() <= kMaxItems) return;
  const std::size_t extra = items_.size() - kMaxItems;
  // The counts are corrected while the dropped items still exist. With 10003 items three go, and a
  // folded_before_ of 5 becomes 2.
  for (std::size_t i = 0; i < extra; ++i)
    if (const auto* n = items_[i].as<Item::Notes>()) note_lines_ -= n->lines.size();
  folded_before_ = folded_before_ > extra ? folded_before_ - extra : 0;
  items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(extra));
  changed(Change{Change::Splice{0, extra, 0}});
  // The first surviving message becomes the lower bound, so load_older can fetch the dropped ones
  // again. If none survives, oldest_ stays as it was.
  for (const Item& item : items_) {
    if (const auto* m = item.as<Item::Message>()) {
      oldest_ = m->msg.seq;
      has_older_ = oldest_ > 1;
      break;
    }
  }
}

void Chat::changed(Change change) {
  const bool reset = std::holds_alternative<Change::Reset>(change.kind);
  // At 4096 entries the journal becomes one reset, and the next test then drops the incoming
  // change, since a reset already covers it. Later changes are absorbed the same way until
  // take_changes empties the journal.
  if (changes_.size() >= kMaxChanges) changes_.assign(1, Change{Change::Reset{}});
  if (!changes_.empty() && std::holds_alternative<Change::Reset>(changes_.back().kind)) return;
  if (reset) changes_.clear();
  changes_.push_back(change);
}

std::vector<Change> Chat::take_changes() {
  owner_thread_.check();
  return std::exchange(changes_, {});
}

std::vector<Effect> Chat::take_effects() {
  owner_thread_.check();
  return std::exchange(effects_, {});
}

void Chat::open(plane::Thread thread, std::string seat) {
  owner_thread_.check();
  if (thread_ && thread_->id == thread.id) {
    // A fetch still in flight keeps its flag: only its own answer ends it, so fetches never overlap.
    seat_ = std::move(seat);
    seat_given_up_ = false;
    want_news();
    return;
  }
  if (thread_ && !items_.empty()) {
    items_.clear();
    note_lines_ = folded_before_ = 0;
    changed(Change{Change::Reset{}});
  }
  const std::string name = thread.name.empty() ? "thread " + std::to_string(thread.id) : text::shown_name(thread.name);
  note("— " + agent_ + " · " + name + " —");
  thread_ = std::move(thread);
  seat_ = std::move(seat);
  reactions_rev_.reset();
  my_seat_ = newest_ = oldest_ = cached_newest_ = 0;
  unconfirmed_.clear();
  waiting_ = false;
  phrase_.clear();
  question_.reset();
  has_older_ = from_cache_ = fetch_again_ = seat_given_up_ = false;
  newer_.reset();
  older_.reset();
  posts_ = stops_ = 0;
  // The cache comes first because want_news reads newest_ to choose between the newest page and
  // the messages after a known seq.
  read_cache();
  want_news();
}

void Chat::read_cache() {
  if (!cache_dir_) return;
  std::vector<plane::Msg> records = chat::read_cache(*cache_dir_, thread_->id);
  if (records.empty()) return;
  oldest_ = records.front().seq;
  has_older_ = oldest_ > 1;
  for (plane::Msg& m : records) {
    if (m.seq > newest_) newest_ = m.seq;
    push(Item{Item::Message{std::move(m)}});
  }
  trim();
  // Equal marks keep save_cache from writing back what was just read. from_cache_ makes newer_page
  // discard these messages if the first page comes back full.
  cached_newest_ = newest_;
  from_cache_ = true;
}

void Chat::want_news() {
  owner_thread_.check();
  if (!thread_) return;
  // Only one newer fetch runs at a time. The flag makes newer_page ask again after the answer; a
  // failure of that fetch clears it.
  if (newer_) {
    fetch_again_ = true;
    return;
  }
  last_fetch_ = Clock::now();
  if (newest_ == 0)
    load(plane::Which::Newest, 0);
  else
    load(plane::Which::Newer, newest_);
}

void Chat::load(plane::Which which, std::int64_t from) {
  // on_messages accepts a page only if it matches this record, so the record and the effect must
  // carry the same room, direction and seq.
  const Asked asked{thread_->id, which, from};
  if (which == plane::Which::Older)
    older_ = asked;
  else
    newer_ = asked;
  effect(Effect::LoadMessages{thread_->id, seat_, which, from, !seat_given_up_});
}

void Chat::want_reactions(std::int64_t since) {
  if (!thread_) return;
  effect(Effect::LoadReactions{thread_->id, since, seat_});
}

void Chat::save_cache() {
  if (newest_ == cached_newest_ || !cache_dir_ || !thread_) return;
  std::vector<plane::Msg> records;
  // Walking from the end picks the newest 200 messages and skips other items; the reverse restores
  // oldest first, which read_cache relies on when it takes the front as oldest_.
  for (auto it = items_.rbegin(); it != items_.rend() && records.size() < kCacheMessages; ++it)
    if (const auto* m = it->as<Item::Message>()) records.push_back(m->msg);
  std::reverse(records.begin(), records.end());
  cached_newest_ = newest_;
  // The writer owns copies because it can outlive this call while items_ and thread_ change.
  start_detached([dir = *cache_dir_, id = thread_->id, records = std::move(records), order = cache_order()] {
    write_cache(dir, id, records, order);
  });
}

std::optional<std::size_t> Chat::message_at(std::int64_t seq) const {
  for (std::size_t i = items_.size(); i-- > 0;)
    if (const auto* m = items_[i].as<Item::Message>(); m && m->msg.seq == seq) return i;
  return std::nullopt;
}

void Chat::set_reactions(std::int64_t seq, std::vector<plane::Reaction> reactions) {
  auto at = message_at(seq);
  if (!at) return;
  auto& held = items_[*at].as<Item::Message>()->msg.reactions;
  // An answer that confirms what react already showed adds nothing to the journal.
  if (held == reactions) return;
  held = std::move(reactions);
  changed(Change{Change::Splice{*at, 1, 1}});
}

}  // namespace parvisel::chat
