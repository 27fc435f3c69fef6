#include "core/tools/git.hpp"

#include <sys/stat.h>

#include "core/policy/hint.hpp"
#include "core/policy/path_text.hpp"
#include "core/policy/paths.hpp"
#include "core/tools/chars.hpp"
#include "core/util/fs.hpp"
#include "core/util/text.hpp"

namespace parvisel::tools {

namespace {

constexpr std::chrono::seconds GIT_READ_TIMEOUT{30};

// Later settings win over the repository's own, and GIT_CONFIG_COUNT outranks every config file.
// diff.external cannot be switched off by a setting (an empty one breaks diff), hence the flags.
const std::pair<const char*, const char*> GUARDS[] = {
    {"core.hooksPath", "/dev/null"},
    {"core.fsmonitor", "false"},
};

}  // namespace

void guard_git(ChildSpec& child) {
  size_t i = 0;
  for (const auto& [key, value] : GUARDS) {
    child.env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), key);
    child.env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), value);
    ++i;
  }
  child.env.emplace_back("GIT_CONFIG_COUNT", std::to_string(i));
  auto& argv = child.argv;
  if (argv.size() >= 2 && (argv[1] == "diff" || argv[1] == "show" || argv[1] == "log"))
    argv.insert(argv.begin() + 2, {"--no-ext-diff", "--no-textconv"});
}

Result<GitOutput> git_output(const std::filesystem::path& dir, const std::vector<std::string>& args) {
  RunPidCell cell{0};
  const Json result = run_plan(dir, "", {argv_of("git", args)}, GIT_READ_TIMEOUT, cell);
  if (const Json* error = json::find(result, "error"))
    return fail("git could not run: " + (error->is_string() ? error->get<std::string>() : std::string()));
  const std::string output = json::string_at(result, "output").value_or("");
  const Json* code = json::find(result, "exit_code");
  if (code != nullptr && json::as_i64(*code) == 0) {
    const Json* cut = json::find(result, "output_cut");
    return GitOutput{output, cut != nullptr && cut->is_boolean() && cut->get<bool>()};
  }
  return fail(std::string(first_chars(text::trim(output), 400)));
}

Result<Repo> git_repo(const std::vector<config::Root>& roots, const Call& call) {
  if (!call.root) return fail("a shared folder is needed");
  const std::string_view root = *call.root;
  auto resolved = policy::resolve(roots, root, call.path);
  if (!resolved) return fail(policy::explain(roots, root, call.path, resolved.error()));
  const std::string& shown = resolved->shown;
  struct stat st {};
  if (::stat(resolved->path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("that is not a folder");

  auto top_text = git_output(resolved->path, {"rev-parse", "--show-toplevel"});
  if (!top_text) return fail(shown + " is not inside a git repository");
  // Only git's line end comes off: a folder name may itself end in a space.
  std::string_view top_line = top_text->output;
  if (top_line.ends_with('\n')) top_line.remove_suffix(1);
  auto top = fs::canonical(std::string(top_line));
  if (!top) return fail(top.error());

  const config::Root* share = policy::find_root(roots, root);
  if (share == nullptr) return fail("no such shared folder");
  auto share_path = fs::canonical(share->path);
  if (!fs::is_within(*top, share_path ? *share_path : std::filesystem::path(share->path)))
    return fail("the git repository around " + shown +
                " reaches outside the shared folder; share the repository's own folder instead");
  return Repo{*top, shown};
}

}  // namespace parvisel::tools
