#include "core/tools/call.hpp"

#include "core/util/text.hpp"

namespace parvisel::tools {

const Json* Call::arg(std::string_view name) const { return args ? json::find(*args, name) : nullptr; }

std::optional<std::string_view> Call::text_arg(std::string_view name) const {
  const Json* value = arg(name);
  if (value == nullptr || !value->is_string()) return std::nullopt;
  return std::string_view(value->get_ref<const std::string&>());
}

Call parse(std::string_view tool, const Json& args) {
  Call call{.tool = tool, .args = &args};
  call.root = call.text_arg("root");
  call.path = call.text_arg("path").value_or("");
  return call;
}

std::string place(std::string_view root, std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  std::string out(root);
  if (!path.empty()) {
    out += '/';
    out += path;
  }
  return out;
}

// Every name in it comes from the agent, and the description goes into lines and the log: each is cut.
std::string describe(const Call& call) {
  const std::string root = text::shown_name(call.root.value_or("?"));
  std::string tool = text::shown_name(call.tool);
  auto at = [&](std::string_view path) { return place(root, text::shown_name(path)); };
  auto text = [&](std::string_view name) { return call.text_arg(name).value_or(""); };

  if (tool == "run") return "run `" + std::string(text::first_chars(text("command"), 160)) + "` in " + at(text("cwd"));
  if (tool == "save") return "save " + at(call.path) + " from the cloud";
  if (tool == "list") return call.root ? "list " + at(call.path) : "list your shared folders";
  if (tool == "read") return call.root ? "read " + at(call.path) : "read";
  if (tool == "fetch")
    return text("purpose") == "look" ? "look at " + at(call.path) : "copy " + at(call.path) + " to the cloud";
  if (tool == "git_read") {
    std::string_view action = text("action");
    if (action.empty()) action = "status";
    return "see git " + text::shown_name(action) + " in " + at(call.path);
  }
  if (tool == "git_push") return "push " + at(call.path) + " to its remote";
  if (tool == "git_change") {
    if (text("action") == "pull") return "pull " + at(call.path) + " from its remote";
    return "commit in " + at(call.path) + ": «" + std::string(text::first_chars(text("message"), 80)) + "»";
  }
  if (call.root) return tool + " " + at(call.path);
  return tool;
}

}  // namespace parvisel::tools
