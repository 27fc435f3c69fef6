#include "core/policy/decide.hpp"

namespace parvisel::policy {

namespace {

bool is_read_side(std::string_view tool) {
  return tool == "list" || tool == "read" || tool == "fetch" || tool == "git_read";
}
bool is_edit(std::string_view tool) {
  return tool == "edit" || tool == "save" || tool == "write" || tool == "git_change";
}
bool is_command(std::string_view tool) { return tool == "run" || tool == "git_push"; }

}  // namespace

Verdict Session::decide(std::string_view tool, std::optional<std::string_view> root, std::string_view mode,
                        std::string_view command) const {
  if (paused) return Verdict::refuse("the owner has paused their computer");
  if (!root) {
    if (tool == "list") return Verdict::allow("listing shared folders");
    return Verdict::refuse(std::string(tool) + " needs a shared folder");
  }
  const std::string_view share = *root;
  if (is_read_side(tool)) {
    if (mode == "all" || mode == "careful") return Verdict::allow("this folder lets reads through");
    if (reads.contains(share)) return Verdict::allow("reads allowed in this folder for this session");
    return Verdict::ask();
  }
  // Read only, whatever the tool: an unknown tool in such a folder is told about the mode first.
  if (mode != "ask" && mode != "careful" && mode != "all") {
    std::string name(share);
    return Verdict::refuse(name + " is shared read only; the owner can change that in Parvisel's Settings (or with "
                           "parvisel share " + name + " <folder> --mode ask)");
  }
  if (is_command(tool)) {
    if (mode == "all") return Verdict::allow("this folder lets commands through");
    if (commands.contains({std::string(tool), std::string(share), std::string(command)}))
      return Verdict::allow("this command is allowed for this session");
    return Verdict::ask();
  }
  if (is_edit(tool)) {
    if (mode == "all" || mode == "careful") return Verdict::allow("this folder lets edits through");
    if (edits.contains(share)) return Verdict::allow("edits allowed in this folder for this session");
    return Verdict::ask();
  }
  return Verdict::refuse("parvisel does not know how to '" + std::string(tool) + "'");
}

}  // namespace parvisel::policy
