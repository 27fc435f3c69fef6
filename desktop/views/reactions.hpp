#pragma once
// The reaction parts of one service message: the badge under it (the most used emoji and the total), the
// floating bar of quick reactions with its "+", and the emoji search panel with its results. Pure
// functions of their model, built on the main thread inside a frame; the bar target, the search flag and
// the results are the root view's and the transcript's, copied into the model.
#include <QStringList>

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/chat/item.hpp"
#include "core/plane/msg.hpp"
#include "desktop/ui/element.hpp"
#include "desktop/ui/text_input.hpp"
#include "desktop/views/actions.hpp"
#include "desktop/views/palette.hpp"

namespace parvisel::views {

inline constexpr std::array<std::string_view, 6> kQuickReactions{"👍", "❤️", "😂", "🎉", "🙏", "✅"};
inline constexpr std::string_view kEmojiSearchPlaceholder = "Find an emoji";
inline constexpr std::size_t kBadgeEmoji = 3;
inline constexpr std::size_t kShownResults = 48;

struct ReactionsModel {
  std::int64_t seq = 0;
  std::vector<plane::Reaction> reactions;  // the message's, in its order
  std::vector<std::string> emoji_results;  // the transcript's last lookup answer, in the service's order
  const ui::Input* search_input = nullptr;  // the root view's emoji search input
  bool bar_open = false;     // the reaction bar target is this message
  bool search_open = false;  // and the emoji search is open
  bool owner_bubble = false;  // the owner's own message drawn as a bubble
};

// The model of the reaction parts of the item at `index`: none unless it is a service message while the
// thread's reactions revision is known. The owner's side is the entry's: a message from neither the agent
// nor a channel, in the bubbles layout. Only the message with the open search carries the results.
std::optional<ReactionsModel> reactions_model(const std::deque<chat::Item>& items, std::size_t index,
                                              bool revision_known, std::optional<std::int64_t> bar_target,
                                              bool search_flag, bool bubbles,
                                              const std::vector<std::string>& emoji_results,
                                              const ui::Input* search_input);

// The reactions by count, largest first; equal counts keep the message's order.
std::vector<plane::Reaction> sorted_reactions(std::vector<plane::Reaction> reactions);
// The sum of all counts.
std::int64_t reaction_total(const std::vector<plane::Reaction>& reactions);

// Emoji are drawn from the colour emoji face first: a text face that has a plain glyph for a symbol such
// as U+2764 would otherwise draw the heart in one colour.
QString emoji_family();
QStringList emoji_fallbacks();

struct ReactionParts {
  ui::Element column;  // in the message's flow, under the entry
  ui::Element bar;     // absolutely placed against the message; hidden unless open
};
ReactionParts render_reactions(const ReactionsModel& model, const Palette& palette, Actions& actions);

// One emoji button: a click reacts to `seq` with the emoji exactly as shown.
ui::Element render_emoji_button(std::string_view name, std::uint64_t index, std::string emoji, float text_px,
                                QColor hover, std::int64_t seq, Actions& actions);

}  // namespace parvisel::views
