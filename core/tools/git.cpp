#include "core/tools/git.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "core/policy/hint.hpp"
#include "core/policy/path_text.hpp"
#include "core/policy/paths.hpp"
#include "core/tools/chars.hpp"
#include "core/util/fs.hpp"
#include "core/util/text.hpp"

namespace parvisel::tools {

namespace {

constexpr std::chrono::seconds GIT_READ_TIMEOUT{30};

using Settings = std::vector<std::pair<std::string, std::string>>;

// Later settings win over the repository's own, and GIT_CONFIG_COUNT outranks every config file.
// diff.external cannot be switched off by a setting (an empty one breaks diff), hence the flags.
const Settings GUARDS = {
    {"core.hooksPath", "/dev/null"},
    {"core.fsmonitor", "false"},
    {"log.showSignature", "false"},
};

// A setting name without a section: git refuses to start with it, and says this.
constexpr std::string_view UNCHECKED = "the repository's filter and signing settings could not be checked, so git does not run there";

void add_settings(ChildSpec& child, const Settings& settings) {
  for (size_t i = 0; i < settings.size(); ++i) {
    child.env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), settings[i].first);
    child.env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), settings[i].second);
  }
  child.env.emplace_back("GIT_CONFIG_COUNT", std::to_string(settings.size()));
}

// The names of the filter and signing settings in the repository's own settings (its config, the
// files that includes, its worktree config), or none when they cannot be read with certainty. Nothing is
// executed: git only reads its settings here. Its warnings are dropped so that only the names come back.
std::optional<std::vector<std::string>> repo_local_names(const std::filesystem::path& dir) {
  ChildSpec child{{"/bin/sh", "-c",
                   "exec git config --show-scope -z --name-only --get-regexp '^(filter|gpg)\\.' 2>/dev/null"},
                  {{"GIT_TERMINAL_PROMPT", "0"}, {"LC_ALL", "C"}}};
  add_settings(child, GUARDS);
  RunPidCell cell{0};
  const Json result = run_one(child, dir, GIT_READ_TIMEOUT, cell);
  const Json* code = json::find(result, "exit_code");
  const auto exit_code = code ? json::as_i64(*code) : std::nullopt;
  if (exit_code == 1) return std::vector<std::string>{};  // no such settings at all
  if (exit_code != 0) return std::nullopt;
  const Json* cut = json::find(result, "output_cut");
  if (cut == nullptr || !cut->is_boolean() || cut->get<bool>()) return std::nullopt;
  const std::string output = json::string_at(result, "output").value_or("");
  // The output arrives as text with invalid sequences replaced; a replaced name would no longer match.
  if (output.find("\xEF\xBF\xBD") != std::string::npos) return std::nullopt;

  // "scope\0name\0" pairs.
  std::vector<std::string> names;
  std::string_view rest = output;
  while (!rest.empty()) {
    const size_t scope_end = rest.find('\0');
    if (scope_end == std::string_view::npos) return std::nullopt;
    const size_t name_end = rest.find('\0', scope_end + 1);
    if (name_end == std::string_view::npos) return std::nullopt;
    const std::string_view scope = rest.substr(0, scope_end);
    const std::string_view name = rest.substr(scope_end + 1, name_end - scope_end - 1);
    rest.remove_prefix(name_end + 1);
    if (scope != "local" && scope != "worktree") continue;  // the owner's own settings stay
    names.emplace_back(name);
  }
  return names;
}

// Settings that keep the repository's own filter drivers and signing programs from running: an agent
// that may edit files unasked could have planted them in .git/config.
std::optional<Settings> neutralising(const std::vector<std::string>& names) {
  Settings settings;
  std::vector<std::string> drivers;
  bool signing_program = false;
  for (const auto& name : names) {
    if (name.starts_with("filter.")) {
      // filter.<driver>.<key>, and the driver may hold dots.
      const size_t key_dot = name.rfind('.');
      if (key_dot < 7) return std::nullopt;
      std::string driver = name.substr(7, key_dot - 7);
      if (std::find(drivers.begin(), drivers.end(), driver) == drivers.end()) drivers.push_back(std::move(driver));
    } else if (name.ends_with("program") || name == "gpg.ssh.defaultkeycommand") {
      signing_program = true;
    }
  }
  for (const auto& driver : drivers) {
    for (const char* key : {"clean", "smudge", "process"}) settings.emplace_back("filter." + driver + "." + key, "");
    settings.emplace_back("filter." + driver + ".required", "false");
  }
  if (signing_program) {
    settings.emplace_back("commit.gpgSign", "false");
    settings.emplace_back("tag.gpgSign", "false");
  }
  return settings;
}

// A path git printed: only git's line end comes off, as a folder name may itself end in a space.
std::string line_of(std::string_view output) {
  if (output.ends_with('\n')) output.remove_suffix(1);
  return std::string(output);
}

}  // namespace

void guard_git(ChildSpec& child, const std::filesystem::path& dir) {
  Settings settings = GUARDS;
  auto& argv = child.argv;
  // These never read a file of the work tree, so no filter can run; the look at the settings is saved.
  const bool contentless = argv.size() >= 2 && (argv[1] == "rev-parse" || argv[1] == "rev-list" || argv[1] == "remote");
  if (!contentless) {
    const auto names = repo_local_names(dir);
    const auto extra = names ? neutralising(*names) : std::nullopt;
    if (!extra) settings.emplace_back(std::string(UNCHECKED), "");
    else settings.insert(settings.end(), extra->begin(), extra->end());
  }
  add_settings(child, settings);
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
  // git's own words around a refused guard would only confuse; the reason alone is plainer.
  if (output.find(UNCHECKED) != std::string::npos) return fail(std::string(UNCHECKED));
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
  auto top = fs::canonical(line_of(top_text->output));
  if (!top) return fail(top.error());

  const config::Root* share = policy::find_root(roots, root);
  if (share == nullptr) return fail("no such shared folder");
  auto share_path = fs::canonical(share->path);
  const std::filesystem::path inside = share_path ? *share_path : std::filesystem::path(share->path);
  const std::string outside =
      "the git repository around " + shown + " reaches outside the shared folder; share the repository's own folder instead";
  if (!fs::is_within(*top, inside)) return fail(outside);
  // A ".git" file may name a git folder elsewhere, and a git folder may borrow another's history and
  // settings: both must lie inside too, or git would read and change another repository.
  auto dirs = git_output(*top, {"rev-parse", "--absolute-git-dir", "--path-format=absolute", "--git-common-dir"});
  if (!dirs) return fail(outside);
  // Exactly two lines: a path holding a line end would make more, and is refused with them.
  std::string_view lines = dirs->output;
  if (!lines.ends_with('\n')) return fail(outside);
  lines.remove_suffix(1);
  const size_t split = lines.find('\n');
  if (split == std::string_view::npos || lines.find('\n', split + 1) != std::string_view::npos) return fail(outside);
  for (std::string_view line : {lines.substr(0, split), lines.substr(split + 1)}) {
    auto dir = fs::canonical(std::string(line));
    if (!dir || !fs::is_within(*dir, inside)) return fail(outside);
  }
  return Repo{*top, shown};
}

}  // namespace parvisel::tools
