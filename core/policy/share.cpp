#include "core/policy/share.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/policy/git_folder.hpp"
#include "core/policy/path_text.hpp"
#include "core/policy/paths.hpp"
#include "core/policy/private_names.hpp"
#include "core/util/fs.hpp"
#include "core/util/text.hpp"

namespace parvisel::policy {

namespace {

// Whether the folder or one around it is laid out as a git folder.
bool laid_out_around(const std::filesystem::path& real) {
  for (std::filesystem::path at = real;; at = at.parent_path()) {
    if (laid_out_as_git_folder(at)) return true;
    if (!at.has_relative_path()) return false;
  }
}

}  // namespace

std::optional<std::string> share_refusal(const std::filesystem::path& folder) {
  auto real = real_path(folder.native());
  if (!real) return std::nullopt;
  if (!real->has_relative_path()) return "refusing to share the whole disk";
  if (auto home = fs::home_dir()) {
    if (auto real_home = real_path(home->native()); real_home && *real_home == *real)
      return "refusing to share your whole home folder; share a project folder instead";
  }
  for (const auto& part : *real) {
    if (denied_name(text::lossy_utf8(part.native()))) return "that folder is private and never shared";
  }
  if (has_git_folder_name(*real) || laid_out_around(*real))
    return "that folder is a repository's git folder or inside one; share the repository's own folder instead";
  const std::filesystem::path own = settings_folder();
  if (within_as_compared(*real, own) || within_as_compared(own, *real))
    return "that folder holds Parvisel's own settings and is never shared";
  return std::nullopt;
}

}  // namespace parvisel::policy

namespace parvisel::config {

namespace {

bool share_name_char(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
}

bool valid_share_name(std::string_view name) {
  return !name.empty() && name.size() <= 40 &&
         std::all_of(name.begin(), name.end(), [](char c) { return share_name_char(static_cast<unsigned char>(c)); });
}

// "handed" stays free for the folder of handed files, which is shared again whenever the owner hands files.
bool name_taken(const Config& config, std::string_view name) {
  if (name == "handed") return true;
  return std::any_of(config.roots.begin(), config.roots.end(), [&](const Root& r) { return r.name == name; });
}

}  // namespace

Result<std::filesystem::path> share(Config& config, std::string_view name, const std::filesystem::path& folder,
                                    Mode mode) {
  if (!valid_share_name(name)) return fail("a share name is letters, digits, dot, dash or underscore (40 at most)");
  auto real = policy::real_path(folder.native());
  if (!real) return fail(text::lossy_utf8(folder.native()) + " does not exist");
  struct stat st{};
  if (::stat(real->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("share a folder, not a file");
  if (auto refusal = policy::share_refusal(*real)) return fail(std::move(*refusal));
  // config.json holds paths as text; a name in some other encoding could not be stored faithfully.
  if (!text::valid_utf8(real->native())) return fail("that folder's path is not valid UTF-8; rename it to share it");

  std::erase_if(config.roots, [&](const Root& r) { return r.name == name; });
  config.roots.push_back(Root{std::string(name), real->native(), mode});
  return std::move(*real);
}

std::string share_name_for(const Config& config, const std::filesystem::path& folder) {
  std::string_view last;
  for (const auto& part : policy::components(folder.native())) {
    if (part.kind == policy::Component::Current) continue;
    last = part.kind == policy::Component::Name ? part.text : std::string_view();
  }

  std::string name;
  for (char32_t c : text::code_points(text::to_lower(text::lossy_utf8(last)))) {
    name.push_back(share_name_char(c) ? static_cast<char>(c) : '-');
  }
  const size_t start = name.find_first_not_of('-');
  name = start == std::string::npos ? std::string() : name.substr(start, name.find_last_not_of('-') - start + 1);
  if (name.size() > 34) name.resize(34);
  if (name.empty()) name = "folder";

  if (!name_taken(config, name)) return name;
  for (unsigned n = 2;; ++n) {
    std::string candidate = name + "-" + std::to_string(n);
    if (!name_taken(config, candidate)) return candidate;
  }
}

std::string granted_share_name(const Config& view, const std::filesystem::path& folder) {
  const auto shared = std::ranges::find_if(
      view.roots, [&](const Root& r) { return r.name != "handed" && fs::same_path(r.path, folder); });
  return shared != view.roots.end() ? shared->name : std::string();
}

Result<std::filesystem::path> grant_share(Config& config, std::string& name, const std::filesystem::path& folder,
                                          Mode mode, const Config& view) {
  const auto share_of = [&](const Config& c, std::string_view n) {
    const auto it = std::ranges::find_if(c.roots, [&](const Root& r) { return r.name == n; });
    return it == c.roots.end() ? nullptr : &*it;
  };
  const auto of_folder = [&](const Root* r) { return r != nullptr && fs::same_path(r->path, folder); };
  // The owner's later choices of a share go by its name: a folder the owner shares already (from the
  // settings, not yet in the session that asked) keeps the name it has, unless the file gives that name to
  // another folder (changed from outside this window). A new name is free in the file and the view both.
  if (name.empty()) {
    name = granted_share_name(view, folder);
    if (const Root* in_file = share_of(config, name); in_file != nullptr && !of_folder(in_file)) name.clear();
  }
  if (name.empty()) {
    Config both = config;
    both.roots.insert(both.roots.end(), view.roots.begin(), view.roots.end());
    name = share_name_for(both, folder);
  }
  // A yes never lowers what the owner chose for that share, where the file and the view agree on it: the
  // view may still keep a lowering the file refused, the file one made from outside this window.
  const Root* in_view = share_of(view, name);
  const Root* in_file = share_of(config, name);
  if (of_folder(in_view) && of_folder(in_file))
    mode = std::max(mode, std::min(in_view->mode.get(), in_file->mode.get()));
  return share(config, name, folder, mode);
}

ShareGrant store_granted_share(std::string& name, const std::filesystem::path& folder, Mode mode, const Config& view) {
  SaveLock lock;
  ShareGrant grant;
  // A file that does not load is left as it is: the defaults saved in its place would lose the owner's
  // sign-in and every other share.
  auto config = Config::load_checked();
  if (!config) {
    grant.saved = fail(config.error());
    return grant;
  }
  if (auto shared = grant_share(*config, name, folder, mode, view); !shared) grant.refusal = std::move(shared.error());
  grant.saved = config->save();
  if (const auto it = std::ranges::find(config->roots, name, &Root::name); it != config->roots.end())
    grant.mode = it->mode.get();
  return grant;
}

}  // namespace parvisel::config
