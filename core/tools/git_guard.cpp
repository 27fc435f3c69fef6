#include "core/tools/git_guard.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <optional>

#include "core/platform/names.hpp"
#include "core/policy/git_folder.hpp"
#include "core/tools/git_linked.hpp"
#include "core/tools/git_location.hpp"
#include "core/tools/git_paths.hpp"
#include "core/tools/git_settings.hpp"
#include "core/util/fs.hpp"
#include "core/util/text.hpp"

namespace parvisel::tools {

namespace {

namespace stdfs = std::filesystem;

constexpr std::chrono::seconds kProbeTimeout{30};
constexpr std::string_view kOutside = "the git repository reaches outside the shared folder, so git does not run there";
constexpr std::string_view kColon = "git does not run in a shared folder whose path holds a colon";
constexpr std::string_view kLaidOut =
    "the repository's git folder lies outside any .git folder, so git does not run there";
constexpr std::string_view kOddIndex =
    "the repository's index holds a path git itself never writes (such as ./x, a/../x, a//x or .git/x), so git does "
    "not run there";
constexpr std::string_view kIndexUnchecked = "the repository's index could not be checked, so git does not run there";

// Inherited variables that would send git to another repository or change what it reads there.
const std::vector<std::string> kUnset = {
    "GIT_DIR",          "GIT_WORK_TREE",        "GIT_COMMON_DIR",
    "GIT_INDEX_FILE",   "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
    "GIT_NAMESPACE",    "GIT_CONFIG",           "GIT_CONFIG_PARAMETERS",
    "GIT_SHALLOW_FILE", "GIT_GRAFT_FILE",       "GIT_DISCOVERY_ACROSS_FILESYSTEM",
};

struct Place {
  stdfs::path top;
  GitSettings forced;  // more settings for this repository's git
};

std::unexpected<GitRefusal> refuse(GitRefusal::Kind kind, std::string_view text) {
  return std::unexpected(GitRefusal{kind, std::string(text)});
}

// The environment every git of ours gets. Discovery stops at the shared folder: the ceiling is its
// parent, which git never enters. No git fetches an object it lacks from a remote its settings name,
// a pulled repository's git included.
ChildSpec child_of(std::vector<std::string> argv, const stdfs::path& share, const GitSettings& more = {}) {
  ChildSpec child{std::move(argv), {{"GIT_TERMINAL_PROMPT", "0"}, {"LC_ALL", "C"}, {"GIT_NO_LAZY_FETCH", "1"}}, kUnset};
  GitSettings forced = forced_git_settings();
  forced.insert(forced.end(), more.begin(), more.end());
  for (size_t i = 0; i < forced.size(); ++i) {
    child.env.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), forced[i].first);
    child.env.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), forced[i].second);
  }
  child.env.emplace_back("GIT_CONFIG_COUNT", std::to_string(forced.size()));
  if (share.has_relative_path()) child.env.emplace_back("GIT_CEILING_DIRECTORIES", share.parent_path().string());
  return child;
}

RawRun probe(std::vector<std::string> argv, const stdfs::path& dir, const stdfs::path& share) {
  RunPidCell cell{0};
  return run_raw(child_of(std::move(argv), share), dir, kProbeTimeout, cell);
}

bool clean_exit(const RawRun& run) { return run.exit_code == 0 && !run.capped; }

bool exists_unfollowed(const stdfs::path& path) {
  struct stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// The repository git will find from here, looked at before git runs at all: where a ".git" file
// points is read by git as soon as it finds it.
bool found_inside(const stdfs::path& here, const stdfs::path& share) {
  for (stdfs::path at = here;; at = at.parent_path()) {
    if (exists_unfollowed(at / ".git")) return git_parts_inside(at / ".git", share);
    if (policy::laid_out_as_git_folder(at)) return git_parts_inside(at, share);
    if (at == share || !at.has_relative_path()) return true;
  }
}

// A repository around the shared folder: git is kept from it, but the agent is told why.
bool repository_above(const stdfs::path& share) {
  for (stdfs::path at = share; at.has_relative_path();) {
    at = at.parent_path();
    if (exists_unfollowed(at / ".git")) return true;
  }
  return false;
}

// Exactly the given number of lines, each ended by "\n"; a path holding a line end makes more.
std::optional<std::vector<std::string>> lines(std::string_view output, size_t count) {
  std::vector<std::string> out;
  while (!output.empty()) {
    const size_t end = output.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    out.emplace_back(output.substr(0, end));
    output.remove_prefix(end + 1);
  }
  if (out.size() != count) return std::nullopt;
  return out;
}

Expected<Place, GitRefusal> check_repository(const stdfs::path& here, const stdfs::path& share, RemoteUse use) {
  if (!found_inside(here, share)) return refuse(GitRefusal::Outside, kOutside);

  const RawRun where = probe(
      {"git", "rev-parse", "--path-format=absolute", "--show-toplevel", "--absolute-git-dir", "--git-common-dir"}, here,
      share);
  if (!clean_exit(where)) {
    if (!where.error && repository_above(share)) return refuse(GitRefusal::Outside, kOutside);
    return refuse(GitRefusal::NoRepository, git_failure(where));
  }
  const auto paths = lines(where.output, 3);
  if (!paths) return refuse(GitRefusal::Outside, kOutside);
  std::vector<stdfs::path> real;
  for (const auto& path : *paths) {
    auto canonical = fs::canonical(path);
    if (!canonical || !fs::is_within(*canonical, share)) return refuse(GitRefusal::Outside, kOutside);
    real.push_back(*canonical);
  }
  for (size_t i = 1; i < real.size(); ++i)
    if (!git_parts_inside(real[i], share)) return refuse(GitRefusal::Outside, kOutside);
  // Only a .git folder is beyond the reach of the agent's file tools. Any other git folder (a folder laid
  // out as one, which a ".git" file may name) may hold what they wrote: an index naming files by paths
  // git never writes, settings, objects borrowed from the owner's history.
  for (size_t i = 1; i < real.size(); ++i)
    if (!policy::has_git_folder_name(real[i])) return refuse(GitRefusal::Unsafe, kLaidOut);

  // Its own settings only; what they include is refused by name, so it is never read.
  const RawRun listed = probe({"git", "config", "--list", "--show-scope", "-z", "--no-includes"}, here, share);
  if (!clean_exit(listed)) return refuse(GitRefusal::Unsafe, kSettingsUnchecked);
  SettingsCheck settings = check_settings(listed.output, real[0], share, use);
  if (settings.refused) return refuse(GitRefusal::Unsafe, *settings.refused);
  for (const auto& folder : settings.remote_repositories) {
    const RawRun theirs = probe({"git", "config", "--list", "--show-scope", "-z", "--no-includes"}, folder, share);
    if (!clean_exit(theirs)) return refuse(GitRefusal::Unsafe, kSettingsUnchecked);
    if (auto why = check_settings(theirs.output, folder, share, RemoteUse::None).refused)
      return refuse(GitRefusal::Unsafe, *why);
  }
  return Place{real[0], std::move(settings.forced)};
}

// `git add` looks into every submodule it holds (running git status there, whatever the settings), so
// each one that is checked out must pass as a repository of its own. Gives the submodules' paths from the
// top folder.
Expected<std::vector<std::string>, GitRefusal> checked_submodules(const stdfs::path& top, const stdfs::path& share) {
  const RawRun listed = probe(
      {"/bin/sh", "-c", "{ git ls-files --stage 2>/dev/null; echo \"end $?\"; } | grep -e '^160000 ' -e '^end '"}, top,
      share);
  if (!clean_exit(listed) || !listed.output.ends_with("end 0\n")) return refuse(GitRefusal::Unsafe, kSettingsUnchecked);
  std::vector<std::string> submodules;
  std::string_view rest = std::string_view(listed.output).substr(0, listed.output.size() - 6);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return refuse(GitRefusal::Unsafe, kSettingsUnchecked);
    submodules.push_back(unquote_git_path(line.substr(tab + 1)));
    const stdfs::path folder = top / submodules.back();
    if (!exists_unfollowed(folder / ".git")) continue;  // not checked out: git does not look inside
    auto real = fs::canonical(folder);
    if (!real || !fs::is_within(*real, share)) return refuse(GitRefusal::Outside, kOutside);
    auto checked = check_repository(*real, share, RemoteUse::None);
    if (!checked && checked.error().kind != GitRefusal::NoRepository) return std::unexpected(checked.error());
  }
  return submodules;
}

// How the command uses the repository's remotes.
RemoteUse remote_use(const std::vector<std::string>& args) {
  const std::string command = args.empty() ? "" : args[0];
  if (command == "push") return RemoteUse::Push;
  if (command == "pull" || command == "fetch") return RemoteUse::Fetch;
  return RemoteUse::None;
}

// Commands that never read the index.
bool reads_no_index(const std::string& command) {
  return command == "log" || command == "show" || command == "rev-list" || command == "remote" || command == "push";
}

// The index names the files git reads in the work tree. Each path in it must be one git itself writes:
// the exclusions, and the check of what a commit takes in, name each file by that one spelling, while git
// opens a path like "a/../b" or "./b" as it stands, even ".git/config". Checked while the share is held
// for this git, so no write of the agent's lands before git reads the index. grep keeps only the paths
// that fail, as a large index lists more than a git run's output holds; the end mark fails too, so it
// comes through, and a path that is no index entry ("/...") cannot pass for it.
std::optional<GitRefusal> index_refusal(const stdfs::path& top, const stdfs::path& share) {
  constexpr std::string_view kEnd("/end 0\0", 7);
  const std::string grep = platform::names_compare_folded() ? "grep -z -E -i" : "grep -z -E";
  const RawRun listed = probe({"/bin/sh", "-c",
                               "{ git ls-files -z 2>/dev/null; printf '/end %s\\0' \"$?\"; } | " + grep +
                                   " -e '^$|^/|/$|//|(^|/)(\\.|\\.\\.|\\.git)(/|$)'"},
                              top, share);
  if (clean_exit(listed) && listed.output == kEnd) return std::nullopt;
  if (clean_exit(listed) && listed.output.ends_with(kEnd))
    return GitRefusal{GitRefusal::Unsafe, std::string(kOddIndex)};
  return GitRefusal{GitRefusal::Unsafe, std::string(kIndexUnchecked)};
}

// The flags that keep git's own programs of choice and other repositories out of each command.
std::vector<std::string> guarded_argv(const std::vector<std::string>& args) {
  std::vector<std::string> argv = argv_of("git", args);
  if (args.empty()) return argv;
  std::vector<std::string> flags;
  const std::string& command = args[0];
  if (command == "status") flags = {"--ignore-submodules=all"};
  // diff.external cannot be switched off by a setting (an empty one breaks diff), hence the flags.
  if (command == "diff" || command == "show" || command == "log")
    flags = {"--no-ext-diff", "--no-textconv", "--ignore-submodules=all"};
  if (command == "pull" || command == "push") flags = {"--no-recurse-submodules"};
  argv.insert(argv.begin() + 2, flags.begin(), flags.end());
  return argv;
}

// The settings file config.json links to, and its save temporaries, as an add or a commit would meet
// them in the repository: an add (argv; the repository's submodules given) leaves them out, a commit
// that would take one in is refused; so is a pull that could change the settings.
std::optional<GitRefusal> keep_linked_settings_out(const std::vector<std::string>& args, std::vector<std::string>& argv,
                                                   const Place& place, const stdfs::path& share,
                                                   const std::vector<std::string>& submodules) {
  const std::string command = args.empty() ? "" : args[0];
  if (command == "pull") {
    if (auto why = pull_refusal(place.top)) return GitRefusal{GitRefusal::Settings, std::move(*why)};
    return std::nullopt;
  }
  if (command != "add" && command != "commit") return std::nullopt;
  const auto linked = LinkedSettings::in(place.top);
  if (!linked) return std::nullopt;
  if (command == "add") {
    // Excluded rather than checked: a save may write its temporary while git add walks the folder.
    // Without pathspecs an add takes the whole tree; with exclusions alone, the folder it runs in.
    const auto exclusions = linked->exclusions(submodules);
    if (exclusions.empty()) return std::nullopt;
    const bool pathspecs = std::any_of(args.begin() + 1, args.end(),
                                       [](const std::string& a) { return a == "--" || !a.starts_with('-'); });
    if (!pathspecs) argv.insert(argv.end(), {"--", ":/"});
    argv.insert(argv.end(), exclusions.begin(), exclusions.end());
    return std::nullopt;
  }
  RunPidCell cell{0};
  const RawRun listed = run_raw(child_of(guarded_argv(kStagedPaths), share, place.forced), place.top, kProbeTimeout,
                                cell);
  if (!clean_exit(listed))
    return GitRefusal{GitRefusal::Settings,
                      listed.capped ? "git said more than can be checked here" : git_failure(listed)};
  if (auto why = linked->commit_refusal(listed.output)) return GitRefusal{GitRefusal::Settings, std::move(*why)};
  return std::nullopt;
}

}  // namespace

std::string git_failure(const RawRun& run) {
  if (run.error) return "git could not run: could not start the command: " + *run.error;
  return std::string(text::first_chars(text::trim(text::lossy_utf8(run.output)), 400));
}

Expected<GuardedGit, GitRefusal> guard_git(const std::vector<std::string>& args, const stdfs::path& dir,
                                           const stdfs::path& share_path) {
  auto share = fs::canonical(share_path);
  if (!share) return refuse(GitRefusal::NoRepository, "git could not run: " + share.error());
  // The ceiling is a list split at colons.
  if (share->parent_path().native().find(':') != std::string::npos) return refuse(GitRefusal::Unsafe, kColon);
  auto here = fs::canonical(dir);
  if (!here) return refuse(GitRefusal::NoRepository, "git could not run: could not start the command: " + here.error());
  if (!fs::is_within(*here, *share)) return refuse(GitRefusal::Outside, kOutside);

  auto place = check_repository(*here, *share, remote_use(args));
  if (!place) return std::unexpected(place.error());
  if (!args.empty() && !reads_no_index(args[0]))
    if (auto refused = index_refusal(place->top, *share)) return std::unexpected(*refused);
  std::vector<std::string> submodules;
  if (!args.empty() && args[0] == "add") {
    auto checked = checked_submodules(place->top, *share);
    if (!checked) return std::unexpected(checked.error());
    submodules = std::move(*checked);
  }
  std::vector<std::string> argv = guarded_argv(args);
  if (auto refused = keep_linked_settings_out(args, argv, *place, *share, submodules)) return std::unexpected(*refused);
  return GuardedGit{child_of(std::move(argv), *share, place->forced), place->top};
}

}  // namespace parvisel::tools
