#pragma once
// The agent's tools and the owner's answers as the policy tells them apart, with the words they arrive and
// leave as. A name or an answer becomes an enum where it enters (the agent's call, a card, the web) and a
// word again only where it is written, shown or sent. Pure; any thread.
#include <string_view>

#include "core/config/words.hpp"

namespace parvisel::policy {

using config::Level;
using config::Mode;

// Other is any name the agent may send that no tool has.
enum class Tool {
  Read,
  List,
  Fetch,
  GitRead,
  Edit,
  Write,
  Save,
  Run,
  GitChange,
  GitPush,
  SavePart,
  RequestAccess,
  Browser,
  Other
};

// Exactly a tool's name (case counts); Other for any other text.
Tool tool_named(std::string_view name);
// The tool's name as the agent calls it; empty for Other, whose name only the call knows.
std::string_view tool_word(Tool tool);
bool is_read_tool(Tool tool);

// The owner's answers, in the order of the window's buttons.
enum class Choice { Once, UntilQuit, FromNowOn, No };

// An answer given on the web: "once"; "folder" or "session"; "always"; any other word is no.
Choice web_choice(std::string_view word);
// The word a choice is sent as: "once", "session", "always" or "deny".
std::string_view choice_word(Choice choice);

}  // namespace parvisel::policy
