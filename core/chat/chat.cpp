#include "core/chat/chat.hpp"

#include <utility>

namespace parvisel::chat {

Chat::Chat(std::string agent) : agent_(std::move(agent)) {}

void Chat::note(std::string text) {
  if (!text.starts_with(DESK_PREFIX)) {
    push(Item{Item::Status{std::move(text)}});
    return;
  }
  std::string line = text.substr(DESK_PREFIX.size());
  if (!items_.empty()) {
    if (auto* notes = items_.back().as<Item::Notes>()) {
      notes->lines.push_back(std::move(line));
      const auto last = static_cast<std::uint64_t>(items_.size() - 1);
      changed(Change{Change::Splice{last, 1, 1}});
      return;
    }
  }
  ++group_count_;
  push(Item{Item::Notes{{std::move(line)}, group_count_}});
}

void Chat::push(Item item) {
  const auto at = static_cast<std::uint64_t>(items_.size());
  items_.push_back(std::move(item));
  changed(Change{Change::Splice{at, 0, 1}});
  trim();
}

void Chat::trim() {
  if (items_.size() <= MAX_ITEMS) return;
  const std::size_t extra = items_.size() - MAX_ITEMS;
  items_.erase(items_.begin(), items_.begin() + static_cast<std::ptrdiff_t>(extra));
  changed(Change{Change::Splice{0, extra, 0}});
}

void Chat::changed(Change change) {
  const bool reset = std::holds_alternative<Change::Reset>(change.kind);
  if (changes_.size() >= MAX_CHANGES) changes_.assign(1, Change{Change::Reset{}});
  if (!changes_.empty() && std::holds_alternative<Change::Reset>(changes_.back().kind)) return;
  if (reset) changes_.clear();
  changes_.push_back(std::move(change));
}

std::vector<Change> Chat::take_changes() { return std::exchange(changes_, {}); }

void Chat::on_event(Event event) {
  if (auto* note_event = event.get<Event::Note>()) {
    note(std::move(note_event->text));
  } else if (auto* problem = event.get<Event::Problem>()) {
    fetching_ = false;
    note("✗ " + problem->text);
  }
}

}  // namespace parvisel::chat
