#pragma once
// The state of the conversation and of the network in the owner's words. Pure; any thread.
#include <string>
#include <string_view>
#include <vector>

#include "core/chat/item.hpp"

namespace parvisel::chat {

// The status line under the transcript for a room status of the agent's turn; empty for unknown states.
std::string phrase(std::string_view state, std::string_view detail);

// A network error text in plain words; unrecognised texts come back cut to 80 characters.
std::string plain_net(std::string_view error);

// The one-line summary of a collapsed group of desk notes (their lines as given).
std::string steps_summary(std::string_view agent, const std::vector<std::string>& lines);
// The same for a group whose older lines may have been folded into their counts.
std::string steps_summary(std::string_view agent, const Item::Notes& notes);
// What lines count for in a summary, as kept when they are folded.
Item::Notes::Folded count_steps(const std::vector<std::string>& lines);

}  // namespace parvisel::chat
