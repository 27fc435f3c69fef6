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

namespace {

// What place keeps of a path: the rest below the shared folder.
std::string_view rest_of(std::string_view path) {
  while (path.starts_with("./")) path.remove_prefix(2);
  while (path.starts_with('/')) path.remove_prefix(1);
  while (path.ends_with('/')) path.remove_suffix(1);
  return path;
}

// A place as a line names it: whole while it shows in kPlaceShownMax bytes, its invisible characters as
// escapes. The agent chooses its path and can put what matters at its end, and an escape is several times
// the size of what it stands for, so a longer one keeps its share and the file's own name whole (each
// bounded as any name) and leaves out the middle of the folders between, saying how much.
std::string shown_place(std::string_view root, std::string_view path) {
  std::string whole = place(root, path);
  if (text::shown_head_size(whole, kPlaceShownMax) == whole.size()) return whole;
  const std::string_view rest = rest_of(path);
  std::string share = text::shown_name(root);
  if (rest.empty()) return share;
  const std::size_t slash = rest.rfind('/');
  if (slash == std::string_view::npos) return share + "/" + text::shown_name(rest);
  const std::string_view folders = rest.substr(0, slash);
  const std::string own = text::shown_name(rest.substr(slash + 1));
  const std::size_t kept = text::escape_invisible(share).text.size() + text::escape_invisible(own).text.size() + 2;
  std::string_view head = folders.substr(
      0, text::shown_head_size(folders, kPlaceShownMax > kept ? kPlaceShownMax - kept : 0));
  // The folders that show end whole where they can.
  if (const std::size_t last = head.rfind('/'); head.size() < folders.size() && last != std::string_view::npos) {
    head = head.substr(0, last + 1);
  }
  std::string out = share + "/" + std::string(head);
  if (head.size() < folders.size()) out += text::left_out_note(folders.size() - head.size());
  return out + "/" + own;
}

}  // namespace

std::string place(std::string_view root, std::string_view path) {
  path = rest_of(path);
  std::string out(root);
  if (!path.empty()) {
    out += '/';
    out += path;
  }
  return out;
}

// Every name in it comes from the agent, and the description goes into lines and the log: each is bounded.
std::string describe(const Call& call) {
  const std::string root(call.root.value_or("?"));
  std::string tool = text::shown_name(call.tool);
  auto at = [&](std::string_view path) { return shown_place(root, path); };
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
