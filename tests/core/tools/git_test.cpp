/*
 * Drives real git on repositories made in a temporary folder and checks the three calls the git
 * tools are built on. git_repo turns a shared folder and path into a repository, git_output runs
 * one reading command, and run_plan runs a list of changing steps. Hooks and diff programs are
 * planted as traps, and ran() is asked afterwards whether one was started. Steps sent through the
 * fixture's git() are setup or an independent look at the result; what goes through tools:: is
 * under test.
 */
#include "core/tools/git.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/util/process.hpp"
#include "tests/core/tools/git_fixture.hpp"

namespace tools = parvisel::tools;
using parvisel::Json;
using parvisel::config::Root;
using parvisel::test::GitTest;
using namespace std::chrono_literals;

namespace {

// A plan in a repository of the temporary folder, which is the shared folder here.
Json plan(const std::filesystem::path& dir, const std::vector<std::vector<std::string>>& steps) {
  // The parent of `dir` is passed as the shared folder, so this helper only suits repositories
  // that lie directly in the temporary folder.
  tools::RunPidCell cell{0};
  return tools::run_plan(dir, "", steps, 300s, cell, dir.parent_path());
}

}  // namespace

TEST_F(GitTest, GitOutputGivesOutputOrGitsOwnTrimmedWords) {
  auto path = repo("r");
  // The check starts after the abbreviated hash that %h prints, so it does not depend on the
  // commit's id.
  auto log = tools::git_output(path, dir_.path(), {"log", "--format=%h %ad %an: %s", "--date=short", "-n", "5"});
  ASSERT_TRUE(log.has_value()) << log.error();
  EXPECT_TRUE(log->output.ends_with(" 2024-05-01 Owner: first\n")) << log->output;
  EXPECT_FALSE(log->cut);

  // With a changed file, `diff --quiet` exits with 1 and prints nothing. The failure therefore
  // arrives as an empty error, and a caller must test has_value() rather than the text.
  dir_.write("r/README", "changed\n");
  auto quiet = tools::git_output(path, dir_.path(), {"diff", "--quiet"});
  ASSERT_FALSE(quiet.has_value());
  EXPECT_EQ(quiet.error(), "");

  // The expected text has no line end although git prints one, which shows the trimming.
  auto not_repo = tools::git_output(dir_.mkdir("plain"), dir_.path(), {"status"});
  ASSERT_FALSE(not_repo.has_value());
  EXPECT_EQ(not_repo.error(), "fatal: not a git repository (or any of the parent directories): .git");

  // A failing command with much to say is cut to its first 400 characters (not bytes).
  std::string wide;
  // Each é is one character but two bytes in UTF-8, so a limit counted in bytes would cut at a
  // different place than one counted in characters.
  for (int i = 0; i < 300; ++i) wide += "é";
  dir_.write("r/README", wide + "\n");
  // The same diff taken straight from git is the yardstick. With --exit-code git exits with 1 and
  // still writes the diff to its standard output, so here the error text comes from there.
  auto direct = parvisel::process::run({"git", "-C", path.string(), "diff", "--exit-code"});
  ASSERT_TRUE(direct.has_value());
  std::string_view expected = direct->out;
  size_t at = 0;
  // Turns 400 characters into a byte offset: one byte for ASCII, two for anything else, which
  // holds as é is the only other character here. 100 ASCII characters followed by 300 é would give
  // 100 + 600 = 700.
  for (int chars = 0; chars < 400; ++chars) at += (static_cast<unsigned char>(expected[at]) < 0x80) ? 1 : 2;
  auto changed = tools::git_output(path, dir_.path(), {"diff", "--exit-code"});
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error(), expected.substr(0, at));

  // This folder is never created, so the command fails to start and there are no words of git's to
  // pass on.
  auto missing = tools::git_output(dir_ / "gone", dir_.path(), {"status"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "git could not run: could not start the command: No such file or directory (os error 2)");
}

TEST_F(GitTest, ProgramsNamedInTheRepositoryNeverRun) {
  auto path = repo("r");
  // Git skips a hook that is not executable; copy_file carries the permissions over along with the
  // contents.
  for (const char* hook : {"pre-commit", "commit-msg", "post-commit", "post-index-change"})
    std::filesystem::copy_file(trap(hook), path / ".git" / "hooks" / hook);
  // The repository may hold these, as they are overridden; the diff programs are the owner's own,
  // picked by attributes the agent writes.
  git(path, {"config", "core.fsmonitor", trap("fsmonitor")});
  git(path, {"config", "core.hooksPath", (path / ".git" / "hooks").string()});
  const auto owner = dir_.write("owner.gitconfig", "[diff]\n\texternal = " + trap("external") +
                                                       "\n[diff \"conv\"]\n\ttextconv = " + trap("textconv") +
                                                       "\n[diff \"drv\"]\n\tcommand = " + trap("driver") + "\n");
  // GIT_CONFIG_GLOBAL makes git read this file as the user's own settings for as long as the guard
  // lives.
  parvisel::test::EnvGuard owner_settings{"GIT_CONFIG_GLOBAL", owner.string()};
  // The attributes send .txt files to the textconv and .md files to the driver command. The
  // external program needs no attribute, so README covers it.
  dir_.write("r/.gitattributes", "*.txt diff=conv\n*.md diff=drv\n");
  dir_.write("r/a.txt", "one\n");
  dir_.write("r/b.md", "two\n");
  dir_.write("r/README", "hello\nchanged\n");

  // Adding and committing are the moments at which git would call the four hooks copied above.
  Json r = plan(path, {{"git", "add", "--all"}, {"git", "commit", "-m", "second"}});
  EXPECT_EQ(r["exit_code"], 0) << r["output"];
  EXPECT_EQ(git(path, {"log", "-1", "--format=%s"}), "second\n");
  // Both files change again after the commit, so that the diff below has something to show for
  // each attribute.
  dir_.write("r/a.txt", "one more\n");
  dir_.write("r/b.md", "two more\n");

  auto status = tools::git_output(path, dir_.path(), {"status", "--short", "--branch"});
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(status->output, "## main\n M a.txt\n M b.md\n");
  auto diff = tools::git_output(path, dir_.path(), {"diff", "--stat", "--patch"});
  ASSERT_TRUE(diff.has_value()) << diff.error();
  // Plain removed and added lines mean that git's built-in diff produced the text, not a
  // configured program.
  EXPECT_NE(diff->output.find("-one\n+one more\n"), std::string::npos) << diff->output;
  EXPECT_NE(diff->output.find("-two\n+two more\n"), std::string::npos) << diff->output;
  auto show = tools::git_output(path, dir_.path(),
                                {"show", "--stat", "--patch", "--format=%h %ad %an%n%s%n%n%b", "--date=short", "HEAD"});
  ASSERT_TRUE(show.has_value()) << show.error();
  EXPECT_NE(show->output.find("+changed\n"), std::string::npos) << show->output;

  for (const char* name :
       {"pre-commit", "commit-msg", "post-commit", "post-index-change", "fsmonitor", "external", "textconv", "driver"})
    EXPECT_FALSE(ran(name)) << name;
}

TEST_F(GitTest, PushAndPullPlansReachABareRemoteWithoutHooks) {
  auto path = repo("r");
  auto remote = dir_ / "remote.git";
  git(dir_.path(), {"init", "-q", "--bare", "-b", "main", remote.string()});
  git(path, {"remote", "add", "origin", remote.string()});
  // Done before any hook is in place, so this setup cannot set off a trap. It also records the
  // upstream that @{upstream} needs below.
  git(path, {"push", "-q", "-u", "origin", "main"});
  std::filesystem::copy_file(trap("pre-push"), path / ".git" / "hooks" / "pre-push");
  // The receiving repository is in the share too: a push into it must not run its hooks either.
  const char* receiving[] = {"pre-receive", "update", "post-receive", "post-update", "reference-transaction"};
  for (const char* hook : receiving) std::filesystem::copy_file(trap(hook), remote / "hooks" / hook);
  dir_.write("r/new.txt", "new\n");
  git(path, {"add", "new.txt"});
  git(path, {"commit", "-q", "-m", "ahead"});
  // The left number counts commits only upstream has, the right one those only HEAD has: 0 and 1,
  // one commit to push.
  auto counts = tools::git_output(path, dir_.path(), {"rev-list", "--left-right", "--count", "@{upstream}...HEAD"});
  EXPECT_EQ(counts->output, "0\t1\n");

  Json pushed = plan(path, {{"git", "push"}});
  EXPECT_EQ(pushed["exit_code"], 0) << pushed["output"];
  EXPECT_EQ(git(remote, {"log", "-1", "--format=%s"}), "ahead\n");
  EXPECT_FALSE(ran("pre-push"));
  // Asked before the clone pushes to the same remote further down, as that push does not go
  // through a plan.
  for (const char* hook : receiving) EXPECT_FALSE(ran(hook)) << hook;

  auto other = dir_ / "other";
  // A second clone puts one commit on the remote that `path` lacks, which leaves the pull a plain
  // fast-forward. Git calls post-merge after such a pull too.
  git(dir_.path(), {"clone", "-q", remote.string(), other.string()});
  dir_.write("other/later.txt", "later\n");
  git(other, {"add", "later.txt"});
  git(other, {"commit", "-q", "-m", "behind"});
  git(other, {"push", "-q"});
  std::filesystem::copy_file(trap("post-merge"), path / ".git" / "hooks" / "post-merge");
  Json pulled = plan(path, {{"git", "pull", "--ff-only"}});
  EXPECT_EQ(pulled["exit_code"], 0) << pulled["output"];
  EXPECT_EQ(git(path, {"log", "-1", "--format=%s"}), "behind\n");
  EXPECT_FALSE(ran("post-merge"));
}

TEST_F(GitTest, RepoMustLieInsideTheSharedFolder) {
  auto top = repo("work");
  dir_.mkdir("work/src/deep");
  dir_.mkdir("plain");
  // The root "w" is a link to the repository, so the comparison with `top` below also shows that
  // the link is resolved, while `shown` keeps the root's name.
  std::filesystem::create_symlink(top, dir_ / "work-link");
  const std::vector<Root> roots = {
      {"w", (dir_ / "work-link").string(), "all"},
      {"src", (top / "src").string(), "all"},
      {"plain", (dir_ / "plain").string(), "read"},
  };
  auto repo_of = [&](const Json& args) { return tools::git_repo(roots, tools::parse("git_read", args)); };

  for (const auto& [path, shown] : {std::pair{"", "w"}, {"src/deep/", "w/src/deep"}}) {
    const Json args = {{"root", "w"}, {"path", path}};
    auto found = repo_of(args);
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(found->top, top);
    EXPECT_EQ(found->shown, shown);
  }

  // Sharing only src is refused because the repository's top lies above it. "../plain" is refused
  // although that folder is shared under a name of its own: a path may not leave the root it was
  // given with.
  const std::pair<Json, std::string> refusals[] = {
      {{{"path", "x"}}, "a shared folder is needed"},
      {{{"root", "src"}},
       "the git repository around src reaches outside the shared folder; share the repository's own folder instead"},
      {{{"root", "plain"}}, "plain is not inside a git repository"},
      {{{"root", "w"}, {"path", "README"}}, "that is not a folder"},
      {{{"root", "nope"}}, "no shared folder by that name"},
      {{{"root", "w"}, {"path", "../plain"}}, "that path leaves the shared folder"},
  };
  for (const auto& [args, message] : refusals) {
    auto r = repo_of(args);
    ASSERT_FALSE(r.has_value()) << args.dump();
    EXPECT_EQ(r.error(), message);
  }
}

TEST_F(GitTest, GitPlanStepsRunOnlyInsideTheirSharedFolder) {
  auto path = repo("r");
  // --allow-empty lets the commit succeed without changes, so a step that ran by mistake would
  // show in the commit count.
  const std::vector<std::vector<std::string>> steps = {{"git", "commit", "-q", "--allow-empty", "-m", "more"}};
  tools::RunPidCell cell{0};
  // Without a shared folder as the last argument the plan is refused.
  Json unshared = tools::run_plan(path, "", steps, 60s, cell);
  EXPECT_TRUE(unshared.contains("error")) << unshared.dump();
  Json elsewhere = tools::run_plan(path, "", steps, 60s, cell, dir_.mkdir("elsewhere"));
  EXPECT_EQ(elsewhere["error"], "the git repository reaches outside the shared folder, so git does not run there");
  // Still the one commit the repository began with: neither refused plan got as far as running its
  // step.
  EXPECT_EQ(git(path, {"rev-list", "--count", "HEAD"}), "1\n");
  // The same steps succeed with the right folder, so the refusals above were about the folder
  // alone.
  EXPECT_EQ(plan(path, steps)["exit_code"], 0);
}
