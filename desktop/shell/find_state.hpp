#pragma once
// What the root view keeps for find in chat: the open find bar with its hits and its service search, the
// jump that waits for an older page to bring its message, and the row shown as found. Each names the
// room it belongs to: nothing of one room is ever shown or jumped to in another.
// Threading: window's thread only; the service search answers through its channel.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/util/channel.hpp"
#include "desktop/shell/find_jobs.hpp"
#include "desktop/shell/pending_jobs.hpp"
#include "desktop/ui/animation.hpp"
#include "desktop/ui/text_input.hpp"
#include "desktop/views/find_bar.hpp"

namespace parvisel::shell {

inline constexpr std::size_t kFindLimit = 200;
// Typing starts one service search per pause longer than this.
inline constexpr std::chrono::milliseconds kSearchQuiet{350};
inline constexpr std::chrono::milliseconds kHighlightFor{1600};

struct FindBar {
  std::unique_ptr<ui::Input> input;
  std::vector<views::FoundHit> hits;  // the loaded transcript's newest first, then the service's
  std::size_t current = 0;
  bool stepped = false;  // a hit has been shown since the last edit
  std::string query;     // trimmed; empty for an empty query
  std::optional<ui::Instant> edited_at;  // an edit whose service search has not started yet
  std::optional<Job> search;  // the service search while it runs
  std::optional<std::int64_t> room;  // the open thread the hits were found in
};

// A hit on a message that is not loaded: older pages are fetched until it is.
struct PendingJump {
  std::int64_t seq = 0;
  std::int64_t room = 0;
};

// The transcript entry drawn as found: a message by its seq, an entry without one by its index.
struct Highlight {
  std::optional<std::int64_t> seq;
  std::size_t index = 0;
  ui::Instant at{};
  std::optional<std::int64_t> room;
};

}  // namespace parvisel::shell
