#include "core/tools/git_settings.hpp"

#include <algorithm>
#include <set>

#include "core/policy/git_folder.hpp"
#include "core/tools/git_address.hpp"
#include "core/tools/git_location.hpp"
#include "core/util/fs.hpp"
#include "core/util/text.hpp"

namespace parvisel::tools {

namespace {

namespace stdfs = std::filesystem;

// Names as git lists them: section and key in lower case.
const std::set<std::string, std::less<>> kPlainAllowed = {
    // what git itself writes when it makes, clones or joins a repository
    "core.repositoryformatversion",
    "core.filemode",
    "core.bare",
    "core.logallrefupdates",
    "core.ignorecase",
    "core.precomposeunicode",
    "core.symlinks",
    "core.worktree",  // the top folder is checked where git reports it
    "extensions.objectformat",
    "extensions.worktreeconfig",
    "extensions.refstorage",
    // line endings and who commits
    "core.autocrlf",
    "core.eol",
    "core.safecrlf",
    "user.name",
    "user.email",
    // bookkeeping of tools the owner runs, read by nothing we start
    "lfs.repositoryformatversion",
    "maintenance.auto",
    "maintenance.strategy",
};

// Keys allowed below a named subsection (remote.<name>.url and the like); addresses are checked.
const std::set<std::string, std::less<>> kRemoteKeys = {"url", "pushurl", "fetch"};
// vscode-merge-base: a widely used editor records it on every branch it creates.
const std::set<std::string, std::less<>> kBranchKeys = {"remote", "merge", "rebase", "description",
                                                        "vscode-merge-base"};
const std::set<std::string, std::less<>> kSubmoduleKeys = {"url", "active"};  // never used: no git of ours recurses
// "interactive" would start an editor.
const std::set<std::string, std::less<>> kRebaseValues = {"",    "true", "false", "yes",    "no", "on",
                                                          "off", "1",    "0",     "merges", "m"};

struct Entry {
  std::string name;
  std::optional<std::string> value;
};

std::string refusal(std::string_view name) {
  return "the repository's own setting " + std::string(name) +
         " is not one git may take from a shared folder, so git does not run there";
}

// Entries of the repository's own files, in listing order; none when the listing cannot be read.
std::optional<std::vector<Entry>> own_entries(std::string_view listing) {
  std::vector<Entry> entries;
  while (!listing.empty()) {
    const size_t scope_end = listing.find('\0');
    if (scope_end == std::string_view::npos) return std::nullopt;
    const size_t entry_end = listing.find('\0', scope_end + 1);
    if (entry_end == std::string_view::npos) return std::nullopt;
    const std::string_view scope = listing.substr(0, scope_end);
    const std::string_view entry = listing.substr(scope_end + 1, entry_end - scope_end - 1);
    listing.remove_prefix(entry_end + 1);
    // The owner's files, and the settings we gave ourselves.
    if (scope == "system" || scope == "global" || scope == "command") continue;
    const size_t newline = entry.find('\n');
    Entry out{std::string(entry.substr(0, newline)), std::nullopt};
    if (newline != std::string_view::npos) out.value = std::string(entry.substr(newline + 1));
    entries.push_back(std::move(out));
  }
  return entries;
}

// git started by a push into a folder on this computer gets none of the settings we give git, so
// the command that starts it carries them itself.
std::string receive_pack_command() {
  std::string command = "git";
  for (const auto& [name, value] : forced_git_settings()) command += " -c " + name + "=" + value;
  return command + " receive-pack";
}

class Checker {
 public:
  Checker(const stdfs::path& top, const stdfs::path& share, RemoteUse use, std::set<std::string, std::less<>> remotes,
          SettingsCheck& out)
      : top_(top), share_(share), use_(use), remotes_(std::move(remotes)), out_(out) {}

  std::optional<std::string> check(const Entry& entry) {
    const std::string_view name = entry.name;
    const std::string_view value = entry.value ? std::string_view(*entry.value) : std::string_view();
    const size_t first = name.find('.');
    const size_t last = name.rfind('.');
    if (first == std::string_view::npos) return refusal(name);
    const std::string_view section = name.substr(0, first);
    const std::string_view key = name.substr(last + 1);
    if (first == last) {
      if (kPlainAllowed.contains(name) || forced(name)) return std::nullopt;
      return refusal(name);
    }
    if (section == "remote" && kRemoteKeys.contains(key)) {
      if (key == "fetch") return std::nullopt;
      return address(name, value, std::string(name.substr(first + 1, last - first - 1)));
    }
    if (section == "branch" && kBranchKeys.contains(key)) {
      if (key == "rebase" && !kRebaseValues.contains(text::to_lower(value))) return refusal(name);
      // A branch may name its remote's address in place of a remote.
      if (key == "remote" && !remotes_.contains(value)) return address(name, value, std::nullopt);
      return std::nullopt;
    }
    if (section == "submodule" && kSubmoduleKeys.contains(key)) return std::nullopt;
    return refusal(name);
  }

 private:
  static bool forced(std::string_view name) {
    const auto& settings = forced_git_settings();
    return std::any_of(settings.begin(), settings.end(),
                       [&](const auto& s) { return text::to_lower(s.first) == name; });
  }

  // remote: the remote's name when the address is one of a named remote's.
  std::optional<std::string> address(std::string_view name, std::string_view value,
                                     const std::optional<std::string>& remote) {
    const GitAddress where = classify_address(value);
    std::string outside = "the repository's own setting " + std::string(name) +
                          " names a folder outside the shared folder or a helper program, so git does not run there";
    if (where.kind == GitAddress::Network) return std::nullopt;
    if (where.kind == GitAddress::Refused) return outside;
    // git would expand "~" to a home folder.
    if (where.path.empty() || where.path.starts_with('~')) return outside;
    // git drops the slashes that end the address, then tries it as it stands and with ".git" added to
    // its text ("x/." becomes "x/..git"), and ".git" inside either. Each is made real as the system reads
    // it, so "link/../x" is the x beside the link's target.
    std::string text = where.path;
    while (text.size() > 1 && text.ends_with('/')) text.pop_back();
    const stdfs::path named = stdfs::path(text).is_absolute() ? stdfs::path(text) : top_ / text;
    const stdfs::path real = weakly_real(named);
    const stdfs::path dotted = weakly_real(stdfs::path(named.native() + ".git"));
    if (!fs::is_within(real, share_) || !fs::is_within(dotted, share_)) return outside;
    std::optional<stdfs::path> repository;
    for (const auto& folder : {real, dotted}) {
      if (!git_parts_inside(folder / ".git", share_)) return outside;
      const bool laid_out = policy::laid_out_as_git_folder(folder);
      if (laid_out && !git_parts_inside(folder, share_)) return outside;
      std::error_code missing;
      if (!repository && (stdfs::exists(folder / ".git", missing) || laid_out)) repository = folder;
    }
    if (use_ == RemoteUse::None) return std::nullopt;
    // The agent's file tools may have laid the folder out: as it stands it holds only what they wrote,
    // but sent on, git would bring in another repository's history, whose private files and settings
    // are kept out only in that repository.
    if (sends_git_on(real) || sends_git_on(dotted))
      return "the repository's own setting " + std::string(name) +
             " names a folder that sends git on to another repository, so git does not run there";
    // A pull or a push starts git in the remote repository, which takes its settings.
    if (repository) out_.remote_repositories.push_back(*repository);
    if (use_ != RemoteUse::Push) return std::nullopt;
    // A push into a folder starts git there, which runs that repository's hooks: only a named remote's
    // command can be made to carry our settings.
    if (!remote)
      return "the repository's own setting " + std::string(name) +
             " sends pushes to a folder without naming a remote, so git does not run there";
    out_.forced.emplace_back("remote." + *remote + ".receivepack", receive_pack_command());
    return std::nullopt;
  }

  stdfs::path top_;
  stdfs::path share_;
  RemoteUse use_;
  std::set<std::string, std::less<>> remotes_;
  SettingsCheck& out_;
};

}  // namespace

const GitSettings& forced_git_settings() {
  static const GitSettings settings = {
      {"core.hooksPath", "/dev/null"},
      {"core.fsmonitor", "false"},
      // Paths print as ASCII, so they read back exactly.
      {"core.quotePath", "true"},
      {"log.showSignature", "false"},
      {"protocol.ext.allow", "never"},
      {"protocol.fd.allow", "never"},
      // No git of ours works in another repository: a submodule is the agent's to configure too.
      {"submodule.recurse", "false"},
      {"fetch.recurseSubmodules", "false"},
      {"push.recurseSubmodules", "no"},
      {"diff.ignoreSubmodules", "all"},
      {"status.submoduleSummary", "false"},
  };
  return settings;
}

SettingsCheck check_settings(std::string_view listing, const stdfs::path& top, const stdfs::path& share,
                             RemoteUse use) {
  SettingsCheck out;
  const auto entries = own_entries(listing);
  if (!entries) {
    out.refused = std::string(kSettingsUnchecked);
    return out;
  }
  std::set<std::string, std::less<>> remotes;
  for (const auto& entry : *entries) {
    // A name or value that is not UTF-8 would be shown and checked as something else.
    if (!text::valid_utf8(entry.name) || (entry.value && !text::valid_utf8(*entry.value))) {
      out.refused = std::string(kSettingsUnchecked);
      return out;
    }
    if (entry.name.starts_with("remote.") && entry.name.ends_with(".url"))
      remotes.insert(entry.name.substr(7, entry.name.size() - 11));
  }
  Checker checker(top, share, use, std::move(remotes), out);
  for (const auto& entry : *entries) {
    if (auto why = checker.check(entry)) {
      out.refused = std::move(why);
      return out;
    }
  }
  return out;
}

}  // namespace parvisel::tools
