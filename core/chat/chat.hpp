#pragma once
// The transcript of the conversation the window shows, with the change journal the window replays.
// Used on the window's thread only; holds no lock.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/chat/item.hpp"
#include "core/event/event.hpp"

namespace parvisel::chat {

// Lines that begin with this are the application's own notes; consecutive ones share one entry.
inline constexpr std::string_view DESK_PREFIX = "desk · ";
inline constexpr std::size_t MAX_ITEMS = 10000;
inline constexpr std::size_t MAX_CHANGES = 4096;

class Chat {
 public:
  explicit Chat(std::string agent);

  // A desk note joins the last group of notes or starts one; any other text becomes a status line.
  void note(std::string text);
  void note_str(std::string_view text) { note(std::string(text)); }
  void push(Item item);
  // Keeps at most MAX_ITEMS, dropping the oldest.
  void trim();
  // Records one journal entry; past MAX_CHANGES the journal collapses into one reset.
  void changed(Change change);
  // The journal so far, leaving it empty.
  std::vector<Change> take_changes();

  // A transcript event (every kind the broker does not handle itself).
  void on_event(Event event);

  const std::string& agent() const { return agent_; }
  const std::deque<Item>& items() const { return items_; }
  const std::vector<Change>& changes() const { return changes_; }
  std::uint64_t group_count() const { return group_count_; }

 private:
  std::string agent_;
  std::deque<Item> items_;
  std::vector<Change> changes_;
  std::uint64_t group_count_ = 0;
  bool fetching_ = false;
};

}  // namespace parvisel::chat

namespace parvisel {
using chat::Chat;
}  // namespace parvisel
