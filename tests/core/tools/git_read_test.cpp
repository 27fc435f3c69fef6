#include <gtest/gtest.h>

#include "tests/core/tools/tools_fixture.hpp"

namespace tools = parvisel::tools;
using parvisel::Json;
using parvisel::test::outcome;
using parvisel::test::ToolsTest;

namespace {

class GitRead : public ToolsTest {
 protected:
  // Empty commits on main, one per subject, made in one go.
  void commits(const std::filesystem::path& repo, const std::vector<std::string>& subjects) {
    std::string stream;
    for (size_t i = 0; i < subjects.size(); ++i) {
      stream += "commit refs/heads/main\ncommitter Owner <owner@example.com> 1714564800 +0000\n";
      stream += "data " + std::to_string(subjects[i].size()) + "\n" + subjects[i] + "\n";
      if (i == 0) stream += "from refs/heads/main^0\n";
      stream += "\n";
    }
    auto file = dir_.write("import-stream", stream);
    auto r = parvisel::process::run(
        {"/bin/sh", "-c", "git -C '" + repo.string() + "' fast-import --quiet --force < '" + file.string() + "'"});
    ASSERT_TRUE(r && r->exit_code == 0) << (r ? r->err : r.error());
  }

  static size_t lines(const parvisel::Result<Json>& answer) {
    if (!answer) return 0;
    const std::string output = (*answer)["output"].get<std::string>();
    return static_cast<size_t>(std::count(output.begin(), output.end(), '\n'));
  }
};

}  // namespace

TEST_F(GitRead, StatusTellsBranchRemotesAndUpstream) {
  repo("share");
  dir_.mkdir("share/sub");
  put("README", "changed\n");
  EXPECT_EQ(outcome(run("git_read", R"({"root":"docs"})")),
            R"({"repo":"docs","status":"## main\n M README\n","remotes":[],"upstream":null})");
  EXPECT_EQ(outcome(run("git_read", R"({"root":"docs","path":"sub","action":7})")),
            R"({"repo":"docs/sub","status":"## main\n M README\n","remotes":[],"upstream":null})");
  git(share_, {"checkout", "-q", "README"});

  // One commit each way: behind comes before ahead.
  const auto remote = bare_remote();
  git(share_, {"remote", "add", "origin", remote.string()});
  git(share_, {"push", "-q", "-u", "origin", "main"});
  const auto other = dir_ / "other";
  git(dir_.path(), {"clone", "-q", remote.string(), other.string()});
  dir_.write("other/theirs.txt", "theirs\n");
  git(other, {"add", "theirs.txt"});
  git(other, {"commit", "-q", "-m", "theirs"});
  git(other, {"push", "-q"});
  git(share_, {"fetch", "-q"});
  put("mine.txt", "mine\n");
  git(share_, {"add", "mine.txt"});
  git(share_, {"commit", "-q", "-m", "mine"});
  EXPECT_EQ(outcome(run("git_read", R"({"root":"docs","action":"status"})")),
            R"({"repo":"docs","status":"## main...origin/main [ahead 1, behind 1]\n","remotes":["origin )" +
                remote.string() + R"("],"behind":1,"ahead":1})");
}

TEST_F(GitRead, LogIsLimitedAndCut) {
  repo("share");
  std::vector<std::string> subjects;
  for (int i = 1; i <= 205; ++i) subjects.push_back("c" + std::to_string(i));
  commits(share_, subjects);

  const std::pair<const char*, size_t> limits[] = {
      {R"({"root":"docs","action":"log"})", 20},
      {R"({"root":"docs","action":"log","limit":"50"})", 20},
      {R"({"root":"docs","action":"log","limit":0})", 1},
      {R"({"root":"docs","action":"log","limit":3})", 3},
      {R"({"root":"docs","action":"log","limit":500})", 200},
  };
  for (const auto& [call, count] : limits) EXPECT_EQ(lines(run("git_read", call)), count) << call;
  auto log = run("git_read", R"({"root":"docs","action":"log","limit":1})");
  ASSERT_TRUE(log.has_value()) << log.error();
  const std::string hash = git(share_, {"log", "-1", "--format=%h"}).substr(0, 7);
  EXPECT_EQ(parvisel::json::dump(*log),
            R"({"repo":"docs","action":"log","output":")" + hash + R"( 2024-05-01 Owner: c205\n","output_cut":false})");

  // 200 lines of about 470 bytes: the output is cut once, and says by how much.
  commits(share_, std::vector<std::string>(200, std::string(440, 'w')));
  auto direct = parvisel::process::run(
      {"git", "-C", share_.string(), "log", "--format=%h %ad %an: %s", "--date=short", "-n", "200"});
  ASSERT_TRUE(direct.has_value());
  auto cut = run("git_read", R"({"root":"docs","action":"log","limit":200})");
  ASSERT_TRUE(cut.has_value()) << cut.error();
  EXPECT_EQ((*cut)["output_cut"], true);
  const std::string marker = "\n… [" + std::to_string(direct->out.size() - 65536) + " bytes cut] …\n";
  EXPECT_NE((*cut)["output"].get<std::string>().find(marker), std::string::npos);
}

TEST_F(GitRead, DiffAndShow) {
  repo("share");
  put("README", "hello\nsecond\n");
  git(share_, {"commit", "-q", "-am", "second"});
  put("README", "hello\nsecond\nthird\n");
  git(share_, {"add", "README"});
  put("README", "hello\nsecond\nthird\nfourth\n");

  auto unstaged = run("git_read", R"({"root":"docs","action":"diff"})");
  ASSERT_TRUE(unstaged.has_value()) << unstaged.error();
  const std::string plain = (*unstaged)["output"];
  EXPECT_TRUE(plain.starts_with(" README | 1 +\n 1 file changed, 1 insertion(+)\n")) << plain;
  EXPECT_TRUE(plain.ends_with(" hello\n second\n third\n+fourth\n")) << plain;
  auto staged = run("git_read", R"({"root":"docs","action":"diff","staged":true})");
  ASSERT_TRUE(staged.has_value()) << staged.error();
  EXPECT_TRUE((*staged)["output"].get<std::string>().ends_with(" hello\n second\n+third\n")) << (*staged)["output"];
  EXPECT_TRUE(parvisel::json::dump(*staged).starts_with(R"({"repo":"docs","action":"diff","output":")"));
  auto not_staged = run("git_read", R"({"root":"docs","action":"diff","staged":"yes"})");
  EXPECT_EQ((*not_staged)["output"], plain);

  auto show = run("git_read", R"({"root":"docs","action":"show","rev":"HEAD~1"})");
  ASSERT_TRUE(show.has_value()) << show.error();
  const std::string first = git(share_, {"rev-parse", "--short", "HEAD~1"}).substr(0, 7);
  EXPECT_TRUE((*show)["output"].get<std::string>().starts_with(first + " 2024-05-01 Owner\nfirst\n\n"))
      << (*show)["output"];
  auto head = run("git_read", R"({"root":"docs","action":"show","rev":12})");
  ASSERT_TRUE(head.has_value()) << head.error();
  EXPECT_NE((*head)["output"].get<std::string>().find("\nsecond\n"), std::string::npos);

  const std::pair<const char*, const char*> refusals[] = {
      {R"({"root":"docs","action":"show","rev":"-p"})", "error: rev is a commit name like HEAD or abc1234"},
      {R"({"root":"docs","action":"show","rev":""})", "error: rev is a commit name like HEAD or abc1234"},
      {R"({"root":"docs","action":"show","rev":"HEAD README"})", "error: rev is a commit name like HEAD or abc1234"},
      {R"({"root":"docs","action":"show","rev":"HEAD:README"})", "error: rev is a commit name like HEAD or abc1234"},
      {R"({"root":"docs","action":"blame"})", "error: git_read does status, log, diff or show (not blame)"},
      {R"({"root":"docs","action":""})", "error: git_read does status, log, diff or show (not )"},
      {R"({"root":"docs","action":"Status"})", "error: git_read does status, log, diff or show (not Status)"},
  };
  for (const auto& [call, expected] : refusals) EXPECT_EQ(outcome(run("git_read", call)), expected) << call;
  auto long_rev = run("git_read",
                      (R"({"root":"docs","action":"show","rev":")" + std::string(121, 'a') + "\"}").c_str());
  EXPECT_EQ(outcome(long_rev), "error: rev is a commit name like HEAD or abc1234");
  EXPECT_TRUE(
      outcome(run("git_read", R"({"root":"docs","action":"show","rev":"main@{0}~1"})")).starts_with(R"({"repo":")"));
}

TEST_F(GitRead, RefusedOutsideARepositoryOfTheShare) {
  put("plain.txt", "x");
  EXPECT_EQ(outcome(run("git_read", R"({"root":"docs"})")), "error: docs is not inside a git repository");
  EXPECT_EQ(outcome(run("git_read", R"({"path":"x"})")), "error: a shared folder is needed");
  // A repository around the shared folder is not the share's to read.
  git(dir_.path(), {"init", "-q", "-b", "main"});
  EXPECT_EQ(outcome(run("git_read", R"({"root":"docs"})")),
            "error: the git repository around docs reaches outside the shared folder; share the repository's own "
            "folder instead");
}

TEST_F(GitRead, PrivateFilesStayOutOfStatusDiffAndShow) {
  repo("share");
  // Whole names, prefixes, suffixes, a private folder, and a name git prints quoted (été.pem).
  const std::vector<std::string> hidden = {".env", "id_rsa", ".ssh/config", "keys/server.key", "\xc3\xa9t\xc3\xa9.pem"};
  for (const auto& name : hidden) put(name, "secret one\n");
  std::string notes;
  for (int i = 0; i < 20; ++i) notes += "note " + std::to_string(i) + "\n";
  put("notes.txt", notes);
  put("plain.txt", "plain\n");
  git(share_, {"add", "--all"});
  git(share_, {"commit", "-q", "-m", "with keys"});
  for (const auto& name : hidden) put(name, "secret two\n");
  put("notes.txt", notes + "staged\n");
  git(share_, {"add", "--all"});
  for (const auto& name : hidden) put(name, "secret three\n");
  put("plain.txt", "plain, changed\n");
  put("id_ed25519", "untracked secret\n");
  // A rename to a private name: its status line is left out whole.
  git(share_, {"mv", "notes.txt", ".env.local"});

  const auto shows_nothing_private = [&](const parvisel::Result<Json>& answer, std::string_view what) {
    ASSERT_TRUE(answer.has_value()) << what << ": " << answer.error();
    const std::string text = parvisel::json::dump(*answer);
    for (const char* word : {"secret", ".env", "id_rsa", "id_ed25519", ".ssh", "server.key", ".pem", "\\303\\251"})
      EXPECT_EQ(text.find(word), std::string::npos) << what << " shows " << word << ": " << text;
  };
  auto status = run("git_read", R"({"root":"docs"})");
  shows_nothing_private(status, "status");
  EXPECT_EQ((*status)["status"], "## main\n M plain.txt\n");
  auto unstaged = run("git_read", R"({"root":"docs","action":"diff"})");
  shows_nothing_private(unstaged, "diff");
  EXPECT_NE((*unstaged)["output"].get<std::string>().find("+plain, changed\n"), std::string::npos);
  auto staged = run("git_read", R"({"root":"docs","action":"diff","staged":true})");
  shows_nothing_private(staged, "staged diff");
  EXPECT_NE((*staged)["output"].get<std::string>().find("-note 19\n"), std::string::npos) << (*staged)["output"];
  auto shown = run("git_read", R"({"root":"docs","action":"show","rev":"HEAD"})");
  shows_nothing_private(shown, "show");
  EXPECT_NE((*shown)["output"].get<std::string>().find("+plain\n"), std::string::npos);

  // Only commits are shown: a tree would list the private names.
  auto tree = run("git_read", R"({"root":"docs","action":"show","rev":"HEAD^{tree}"})");
  ASSERT_FALSE(tree.has_value());
  EXPECT_EQ(tree.error().find(".env"), std::string::npos) << tree.error();

  // git itself shows them all: the files and the rename above are real.
  EXPECT_NE(git(share_, {"show", "--stat", "HEAD"}).find(".env"), std::string::npos);
  EXPECT_NE(git(share_, {"status", "--short"}).find("R  notes.txt -> .env.local\n"), std::string::npos);
}

// A show or diff leaves the private files out by its own pathspecs, not by a listing of the paths it
// touches taken before it runs: a commit the agent runs meanwhile may stage more.
TEST_F(GitRead, PrivateFilesStayOutWhateverAnEarlierListingNamed) {
  repo("share");
  for (const char* name : {".env", ".env.local", "keys/server.key", ".ssh/config", "deep/er/id_rsa"})
    put(name, "secret\n");
  put("notes.txt", "notes\n");
  git(share_, {"add", "--all"});
  git(share_, {"commit", "-q", "-m", "with keys"});

  std::vector<std::string> args = {"show", "HEAD", "--"};
  const auto exclusions = tools::shown_exclusions(std::filesystem::canonical(share_));
  args.insert(args.end(), exclusions.begin(), exclusions.end());
  const std::string shown = git(share_, args);
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
  EXPECT_NE(shown.find("+notes\n"), std::string::npos) << shown;
}

// An owner who keeps config.json in a shared repository of dotfiles links it there: what that file held
// and holds (the account key) stays out of diffs and shows as a private file's does; its neighbours show.
TEST_F(GitRead, TheFileConfigJsonLinksToStaysOutOfDiffAndShow) {
  repo("share");
  put("parvisel.json", "{\"key\": \"secret one\"}\n");
  put("vimrc", "set nu\n");
  git(share_, {"add", "--all"});
  git(share_, {"commit", "-q", "-m", "dotfiles"});
  put("parvisel.json", "{\"key\": \"secret two\"}\n");
  put("vimrc", "set nu rnu\n");
  std::filesystem::create_directories(dir_ / "settings");
  std::filesystem::create_symlink(share_ / "parvisel.json", dir_ / "settings/config.json");

  for (const char* args : {R"({"root":"docs","action":"diff"})", R"({"root":"docs","action":"show","rev":"HEAD"})"}) {
    auto answer = run("git_read", args);
    ASSERT_TRUE(answer.has_value()) << args << ": " << answer.error();
    const std::string output = (*answer)["output"].get<std::string>();
    EXPECT_EQ(output.find("secret"), std::string::npos) << args << ": " << output;
    EXPECT_NE(output.find("set nu"), std::string::npos) << args << ": " << output;
  }
}

TEST_F(GitRead, RemoteAddressesLeaveOutCredentials) {
  repo("share");
  const std::pair<const char*, const char*> remotes[] = {
      {"a", "https://user:token@example.invalid/r.git"}, {"b", "https://ghp_token@example.invalid:8443/r.git"},
      {"c", "ssh://git:pass@example.invalid/r"},         {"d", "git@example.invalid:r.git"},
      {"e", "https://example.invalid/plain.git"},
  };
  for (const auto& [name, address] : remotes) git(share_, {"remote", "add", name, address});
  auto status = run("git_read", R"({"root":"docs"})");
  ASSERT_TRUE(status.has_value()) << status.error();
  EXPECT_EQ(parvisel::json::dump((*status)["remotes"]),
            R"(["a https://example.invalid/r.git","b https://example.invalid:8443/r.git","c ssh://example.invalid/r",)"
            R"("d git@example.invalid:r.git","e https://example.invalid/plain.git"])");
}
