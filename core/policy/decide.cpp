#include "core/policy/decide.hpp"

#include <array>

namespace parvisel::policy {

namespace {

// Tools are decided by what they do to a folder.
enum class Family { Reads, Edits, Commands, None };

Family family_of(Tool tool) {
  switch (tool) {
    case Tool::Read:
    case Tool::List:
    case Tool::Fetch:
    case Tool::GitRead: return Family::Reads;
    case Tool::Edit:
    case Tool::Save:
    case Tool::Write:
    case Tool::GitChange: return Family::Edits;
    case Tool::Run:
    case Tool::GitPush: return Family::Commands;
    default: return Family::None;
  }
}

// What a folder's mode does with a request of a family. Granted: runs when the owner granted it until quit,
// else asks.
enum class Rule { Through, Granted, ReadOnly, Unknown };

// One row per family (Reads, Edits, Commands, None), one column per mode (Read, Ask, Careful, All).
constexpr std::array<std::array<Rule, 4>, 4> kRules{{
    {Rule::Granted, Rule::Granted, Rule::Through, Rule::Through},
    {Rule::ReadOnly, Rule::Granted, Rule::Through, Rule::Through},
    {Rule::ReadOnly, Rule::Granted, Rule::Granted, Rule::Through},
    // Read only, whatever the tool: an unknown tool in such a folder is told about the mode first.
    {Rule::ReadOnly, Rule::Unknown, Rule::Unknown, Rule::Unknown},
}};

std::string_view through_text(Family family) {
  switch (family) {
    case Family::Reads: return "this folder lets reads through";
    case Family::Edits: return "this folder lets edits through";
    default: return "this folder lets commands through";
  }
}

}  // namespace

std::string read_only_text(std::string_view share) {
  const std::string name(share);
  return name + " is shared read only; the owner can change that in Parvisel's Settings (or with parvisel share " +
         name + " <folder> --mode ask)";
}

Verdict Session::decide(Tool tool, std::optional<std::string_view> root, Mode mode, std::string_view command) const {
  return decide_named(tool, tool_word(tool), root, mode, command);
}

Verdict Session::decide(std::string_view tool, std::optional<std::string_view> root, std::string_view mode,
                        std::string_view command) const {
  return decide_named(tool_named(tool), tool, root, config::mode_named(mode).value_or(Mode::Read), command);
}

Verdict Session::decide_named(Tool tool, std::string_view name, std::optional<std::string_view> root, Mode mode,
                              std::string_view command) const {
  if (paused) return Verdict::refuse("the owner has paused their computer");
  if (!root) {
    if (tool == Tool::List) return Verdict::allow("listing shared folders");
    return Verdict::refuse(std::string(name) + " needs a shared folder");
  }
  const std::string_view share = *root;
  const Family family = family_of(tool);
  switch (kRules[static_cast<std::size_t>(family)][static_cast<std::size_t>(mode)]) {
    case Rule::Through: return Verdict::allow(std::string(through_text(family)));
    case Rule::ReadOnly: return Verdict::refuse(read_only_text(share));
    case Rule::Unknown: return Verdict::refuse("parvisel does not know how to '" + std::string(name) + "'");
    case Rule::Granted: break;
  }
  switch (family) {
    case Family::Reads:
      if (reads.contains(share)) return Verdict::allow("reads allowed in this folder for this session");
      break;
    case Family::Edits:
      if (edits.contains(share)) return Verdict::allow("edits allowed in this folder for this session");
      break;
    case Family::Commands:
      if (commands.contains({std::string(name), std::string(share), std::string(command)}))
        return Verdict::allow("this command is allowed for this session");
      break;
    case Family::None: break;
  }
  return Verdict::ask();
}

}  // namespace parvisel::policy
