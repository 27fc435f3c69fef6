// What the owner does to the transcript: the composer's line (a message or a slash command), reactions,
// answers to the agent's question, stop, older history and emoji lookup. Each changes the state at once
// and queues the service requests.
#include <algorithm>
#include <charconv>

#include "core/chat/chat.hpp"
#include "core/util/text.hpp"

namespace parvisel::chat {

namespace {

// Each action shows its result at once and leaves the service's answer to on_event, which
// confirms, replaces or undoes it. A composer line goes through submit, which passes a slash
// command to command and other text to send. Posts and stops are counted so that their phrase
// lasts until the last answer, and a reaction's earlier state is kept in case the service refuses
// it. Numbers given to /open index threads_, the list last received.
constexpr std::string_view kOpenHint = "/threads first, then /open with its number";

// Decimal digits with an optional leading "+", within 64 bits.
std::optional<std::uint64_t> list_number(std::string_view arg) {
  if (arg.starts_with('+')) arg.remove_prefix(1);
  if (arg.empty()) return std::nullopt;
  for (char c : arg)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  // With only digits left, the failure to expect is overflow: 18446744073709551616 is one past the
  // 64-bit range and yields no number. The plus sign had to go first because from_chars does not
  // accept it.
  auto [end, err] = std::from_chars(arg.data(), arg.data() + arg.size(), n);
  if (err != std::errc() || end != arg.data() + arg.size()) return std::nullopt;
  return n;
}

}  // namespace

bool Chat::submit(std::string_view raw) {
  owner_thread_.check();
  const std::string_view text = text::trim(raw);
  if (text.empty()) return false;
  if (text.starts_with('/')) {
    const std::string_view rest = text.substr(1);
    const std::size_t space = rest.find(' ');
    // Without a space, find gives npos and substr takes the whole rest, so "/stop" has an empty
    // argument; "/open 3" splits into "open" and "3".
    const std::string_view word = rest.substr(0, space);
    const std::string_view arg = space == std::string_view::npos ? std::string_view()
                                                                 : text::trim(rest.substr(space + 1));
    return command(word, arg);
  }
  send(text);
  return true;
}

void Chat::send(std::string_view raw) {
  owner_thread_.check();
  const std::string_view text = text::trim(raw);
  if (text.empty()) return;
  if (!thread_) {
    note_str("no thread open yet");
    return;
  }
  push(Item{Item::Mine{std::string(text)}});
  trim();
  waiting_ = true;
  phrase_ = "sending";
  ++posts_;
  effect(Effect::Post{thread_->id, seat_, std::string(text)});
}

bool Chat::command(std::string_view word, std::string_view arg) {
  if (word == "?" || word == "help") {
    note_str(kHelpLine);
  } else if (word == "t" || word == "threads") {
    effect(Effect::ListThreads{});
  } else if (word == "n" || word == "new") {
    effect(Effect::NewThread{std::string(arg)});
  } else if (word == "o" || word == "open") {
    const auto n = list_number(arg);
    // The list is shown from 1, so 0 is refused and 1 opens threads_[0]. While threads_ is empty
    // every number is refused.
    if (!n || *n == 0 || *n > threads_.size()) {
      note_str(kOpenHint);
      return true;
    }
    effect(Effect::OpenThread{threads_[*n - 1].id});
  } else if (word == "q" || word == "quit" || word == "exit") {
    effect(Effect::Quit{});
  } else if (word == "stop") {
    stop();
  } else if (word == "pause") {
    effect(Effect::TogglePause{});
  } else {
    note("unknown command /" + std::string(word) + " — " + std::string(kHelpLine));
    return false;
  }
  return true;
}

void Chat::react(std::int64_t seq, std::string_view emoji) {
  owner_thread_.check();
  if (!thread_) return;
  const auto at = message_at(seq);
  if (!at) return;
  const std::vector<plane::Reaction>& old = items_[*at].as<Item::Message>()->msg.reactions;
  bool mine = false;
  for (const plane::Reaction& r : old)
    if (r.emoji == emoji && r.mine) mine = true;
  std::vector<plane::Reaction> now = old;
  auto entry = std::find_if(now.begin(), now.end(), [&](const plane::Reaction& r) { return r.emoji == emoji; });
  if (entry == now.end()) {
    now.push_back({std::string(emoji), 1, true});
  } else if (mine) {
    entry->mine = false;
    entry->count -= 1;
  } else {
    entry->mine = true;
    entry->count += 1;
  }
  // Taking back a reaction whose count was 1 leaves 0, and the entry disappears.
  std::erase_if(now, [](const plane::Reaction& r) { return r.count < 1; });
  // try_emplace keeps the list from before the first unanswered reaction, so a second click does
  // not overwrite what on_react_failed restores. It must run before set_reactions, because old
  // refers to the list that call replaces.
  unconfirmed_.try_emplace(seq, old);
  set_reactions(seq, std::move(now));
  effect(Effect::React{!mine, thread_->id, seq, seat_, std::string(emoji)});
}

void Chat::answer(std::string_view choice) {
  owner_thread_.check();
  if (!question_) return;
  Question q = std::move(*question_);
  // Clearing the question at once makes a second answer do nothing.
  question_.reset();
  phrase_ = "you answered " + std::string(choice);
  effect(Effect::Approve{std::move(q.run_id), std::move(q.request_id), std::string(choice)});
}

void Chat::stop() {
  owner_thread_.check();
  // waiting_ stays set after a stop, as the turn is not over until the service reports it.
  if (!thread_ || !waiting_) return;
  phrase_ = "stopping";
  ++stops_;
  effect(Effect::Stop{thread_->id, seat_});
}

void Chat::load_older() {
  owner_thread_.check();
  // One older page is fetched at a time, and an oldest_ of 0 or 1 leaves nothing earlier to ask
  // for.
  if (!thread_ || !has_older_ || older_ || oldest_ <= 1) return;
  load(plane::Which::Older, oldest_);
}

void Chat::find_emoji(std::string_view query) {
  owner_thread_.check();
  if (!thread_) return;
  const std::string_view q = text::trim(query);
  // An empty query clears the results here; otherwise the previous ones stay until the Emoji event
  // replaces them.
  if (q.empty()) {
    emoji_query_.clear();
    emoji_found_.clear();
    return;
  }
  effect(Effect::FindEmoji{thread_->id, seat_, std::string(q)});
}

}  // namespace parvisel::chat
