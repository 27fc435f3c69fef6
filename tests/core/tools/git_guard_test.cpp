// The repository in a shared folder is the agent's to write in, so nothing written there may make
// git reach another repository or run a program.
#include <gtest/gtest.h>

#include "core/tools/git.hpp"
#include "tests/core/tools/tools_fixture.hpp"

namespace tools = parvisel::tools;
using parvisel::Json;
using parvisel::test::carry_out;
using parvisel::test::outcome;
using parvisel::test::ToolsTest;
using namespace std::chrono_literals;

namespace {

const std::string kOutside =
    "error: the git repository around docs reaches outside the shared folder; share the repository's own folder "
    "instead";

}  // namespace

TEST_F(ToolsTest, AGitFolderOutsideTheShareIsRefused) {
  const auto other = repo("other");
  const std::string other_head = git(other, {"rev-parse", "HEAD"});

  // A ".git" file in the share naming the other repository's git folder.
  put(".git", "gitdir: " + (other / ".git").string() + "\n");
  put("README", "agent's text\n");
  EXPECT_EQ(outcome(run("git_read", R"({"root":"docs","action":"log"})")), kOutside);
  EXPECT_EQ(outcome(prepare("git_change", R"({"root":"docs","message":"take over"})")), kOutside);
  EXPECT_EQ(outcome(prepare("git_push", R"({"root":"docs"})")), kOutside);

  // A git folder of the share's own that borrows the other repository's history and settings.
  std::filesystem::remove(share_ / ".git");
  repo("share");
  put(".git/commondir", (other / ".git").string() + "\n");
  EXPECT_EQ(outcome(run("git_read", R"({"root":"docs"})")), kOutside);
  EXPECT_EQ(git(other, {"rev-parse", "HEAD"}), other_head);

  // A worktree of a repository inside the share lies inside with all its parts.
  std::filesystem::remove(share_ / ".git/commondir");
  git(share_, {"worktree", "add", "-q", (share_ / "wt").string()});
  EXPECT_EQ(outcome(run("git_read", R"({"root":"docs","path":"wt"})")),
            R"({"repo":"docs/wt","status":"## wt\n","remotes":[],"upstream":null})");
}

TEST_F(ToolsTest, FiltersPlantedInTheRepositoryStopGit) {
  repo("share");
  put("a.txt", "one\n");
  put("b.md", "two\n");
  put("c.cfg", "three\n");
  put(".gitattributes", "*.txt filter=evil\n*.md filter=long.running\n*.cfg filter=inc\nREADME filter=wt\n");
  git(share_, {"add", "--all"});
  git(share_, {"commit", "-q", "-m", "files"});
  // Same sizes, new times: git would look at the contents.
  put("a.txt", "ONE\n");
  put("b.md", "TWO\n");
  put("c.cfg", "THREE\n");
  put("README", "HELLO\n");

  // Drivers in the repository's config (one name holding dots), in a file it includes, and in its
  // worktree config; each is refused by name in turn as the one before is taken away.
  git(share_, {"config", "extensions.worktreeConfig", "true"});
  git(share_, {"config", "--worktree", "filter.wt.clean", trap("worktree")});
  put(".git/settings.inc", "[filter \"inc\"]\n\tclean = " + trap("included") + "\n");
  git(share_, {"config", "include.path", "settings.inc"});
  git(share_, {"config", "filter.long.running.process", trap("process")});
  git(share_, {"config", "filter.evil.clean", trap("clean")});
  git(share_, {"config", "filter.evil.smudge", trap("smudge")});
  const auto refused = [](std::string_view name) {
    return "error: the repository's own setting " + std::string(name) +
           " is not one git may take from a shared folder, so git does not run there";
  };
  for (const auto& [name, section] : {std::pair{"include.path", "include"},
                                      {"filter.long.running.process", "filter.long.running"},
                                      {"filter.evil.clean", "filter.evil"},
                                      {"filter.wt.clean", ""}}) {
    EXPECT_EQ(outcome(run("git_read", R"({"root":"docs"})")), refused(name));
    EXPECT_EQ(outcome(run("git_read", R"({"root":"docs","action":"diff"})")), refused(name));
    EXPECT_EQ(outcome(prepare("git_change", R"({"root":"docs","message":"upper case"})")), refused(name));
    if (*section)
      git(share_, {"config", "--remove-section", section});
    else
      git(share_, {"config", "--worktree", "--remove-section", "filter.wt"});
  }
  auto status = run("git_read", R"({"root":"docs"})");
  EXPECT_EQ(
      outcome(status),
      R"({"repo":"docs","status":"## main\n M README\n M a.txt\n M b.md\n M c.cfg\n","remotes":[],"upstream":null})");
  for (const char* name : {"clean", "smudge", "process", "included", "worktree"}) EXPECT_FALSE(ran(name)) << name;

  // The same settings make git itself run them: the drivers above are real.
  git(share_, {"config", "filter.evil.clean", trap("clean")});
  put("a.txt", "One\n");
  ASSERT_TRUE(parvisel::process::run({"git", "-C", share_.string(), "status"}));
  EXPECT_TRUE(ran("clean"));
}

TEST_F(ToolsTest, FilterNamesThatCannotBeReadStopGit) {
  repo("share");
  // Not UTF-8: the name as read back would not be the name that was checked.
  git(share_, {"config",
               "filter.b\xff"
               "d.clean",
               trap("clean")});
  put(".gitattributes",
      "*.txt filter=b\xff"
      "d\n");
  put("a.txt", "one\n");
  const std::string stopped = "error: the repository's settings could not be checked, so git does not run there";
  EXPECT_EQ(outcome(run("git_read", R"({"root":"docs"})")), stopped);
  EXPECT_EQ(outcome(prepare("git_change", R"({"root":"docs","message":"m"})")), stopped);

  auto direct = tools::git_output(share_, share_, {"add", "--all"});
  ASSERT_FALSE(direct.has_value());
  EXPECT_EQ("error: " + direct.error(), stopped);
  EXPECT_FALSE(ran("clean"));
  EXPECT_EQ(git(share_, {"status", "--short"}), "?? .gitattributes\n?? a.txt\n") << "nothing was added";
}

TEST_F(ToolsTest, SigningProgramsPlantedAfterThePreviewStopThePlan) {
  repo("share");
  put("a.txt", "one\n");
  git(share_, {"add", "--all"});
  git(share_, {"commit", "-q", "-m", "files"});
  put("a.txt", "two\n");
  auto commit = prepare("git_change", R"({"root":"docs","message":"unsigned"})");
  ASSERT_TRUE(commit.has_value()) << commit.error();

  // Planted between the owner's look and the run: the plan's own git steps are checked again.
  git(share_, {"config", "gpg.program", trap("gpg")});
  git(share_, {"config", "commit.gpgSign", "true"});
  Json done = carry_out(*commit);
  EXPECT_EQ(done["error"],
            "the repository's own setting gpg.program is not one git may take from a shared folder, so git does not "
            "run there");
  EXPECT_EQ(git(share_, {"log", "-1", "--format=%s"}), "files\n");
  EXPECT_EQ(outcome(run("git_read", R"({"root":"docs","action":"log"})")),
            "error: " + done["error"].get<std::string>());
  EXPECT_FALSE(ran("gpg"));

  // The same repository makes git itself run the program: the setting above is real.
  git(share_, {"add", "a.txt"});
  // The commit itself fails once the planted program does not sign; only that it ran matters.
  (void)parvisel::process::run({"git", "-C", share_.string(), "commit", "-q", "-m", "signed"});
  EXPECT_TRUE(ran("gpg"));
}
