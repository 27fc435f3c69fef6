#include "core/tools/git.hpp"

#include <sys/stat.h>

#include "core/policy/hint.hpp"
#include "core/policy/path_text.hpp"
#include "core/policy/paths.hpp"
#include "core/policy/share_lock.hpp"
#include "core/tools/git_guard.hpp"
#include "core/util/fs.hpp"

namespace parvisel::tools {

namespace {

constexpr std::chrono::seconds kGitReadTimeout{30};

Result<RawRun> git_run(const std::filesystem::path& dir, const std::filesystem::path& share,
                       const std::vector<std::string>& args) {
  const policy::ShareHold hold = policy::hold_for_git(share);
  auto guarded = guard_git(args, dir, share);
  if (!guarded) return fail(guarded.error().text);
  RunPidCell cell{0};
  RawRun run = run_raw(guarded->child, dir, kGitReadTimeout, cell);
  if (run.exit_code != 0) return fail(git_failure(run));
  return run;
}

}  // namespace

Result<GitOutput> git_output(const std::filesystem::path& dir, const std::filesystem::path& share,
                             const std::vector<std::string>& args) {
  auto run = PARVISEL_TRY(git_run(dir, share, args));
  auto [output, cut] = cut_middle(run.output);
  return GitOutput{std::move(output), cut};
}

Result<std::string> git_bytes(const std::filesystem::path& dir, const std::filesystem::path& share,
                              const std::vector<std::string>& args) {
  auto run = PARVISEL_TRY(git_run(dir, share, args));
  if (run.capped) return fail("git said more than can be checked here");
  return std::move(run.output);
}

Result<Repo> git_repo(const std::vector<config::Root>& roots, const Call& call) {
  if (!call.root) return fail("a shared folder is needed");
  const std::string_view root = *call.root;
  auto resolved = policy::resolve(roots, root, call.path);
  if (!resolved) return fail(policy::explain(roots, root, call.path, resolved.error()));
  const std::string& shown = resolved->shown;
  struct stat st{};
  if (::stat(resolved->path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return fail("that is not a folder");

  const config::Root* share = policy::find_root(roots, root);
  if (share == nullptr) return fail("no such shared folder");
  auto share_path = fs::canonical(share->path);
  const std::filesystem::path inside = share_path ? *share_path : std::filesystem::path(share->path);

  // The guard finds the top folder as it checks the repository; the child it gives is not needed.
  auto guarded = guard_git({}, resolved->path, inside);
  if (!guarded) {
    switch (guarded.error().kind) {
      case GitRefusal::NoRepository: return fail(shown + " is not inside a git repository");
      case GitRefusal::Outside:
        return fail("the git repository around " + shown +
                    " reaches outside the shared folder; share the repository's own folder instead");
      case GitRefusal::Unsafe:
      case GitRefusal::Settings: return fail(guarded.error().text);
    }
  }
  return Repo{guarded->top, shown, inside};
}

}  // namespace parvisel::tools
