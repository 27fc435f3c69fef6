// What may be written in a shared repository (the repository's settings, files the settings include, a
// nested repository, a ".git" file, object and history pointers: by the agent's file tools where they
// reach, and inside .git by a command the owner approved) tried against every git action: no program it
// names runs, and nothing outside the shared folder is read or written.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "core/policy/git_folder.hpp"
#include "core/policy/share_lock.hpp"
#include "core/tools/apply.hpp"
#include "core/tools/run.hpp"
#include "tests/core/tools/tools_fixture.hpp"

namespace tools = parvisel::tools;
using parvisel::Json;
using parvisel::test::outcome;

namespace {

class GitEscape;

struct Planting {
  const char* name;
  void (*plant)(GitEscape&);
  const char* refusal;    // part of the refusal every action gets; empty: the actions may run
  const char* path = "";  // the folder the actions name
};

void PrintTo(const Planting& planting, std::ostream* out) { *out << planting.name; }

class GitEscape : public parvisel::test::ToolsTest, public ::testing::WithParamInterface<Planting> {
 public:
  using GitTest::dir_;
  using GitTest::git;
  using ToolsTest::share_;
  parvisel::test::EnvGuard search_{"PATH", (dir_ / "traps").string() + ":" + std::getenv("PATH")};
  parvisel::test::EnvGuard home_{"HOME", dir_.path().string()};
  // Another repository of the owner's, which the share must never reach.
  std::filesystem::path outside_ = secret_repository();
  std::string secret_ = git(outside_, {"rev-parse", "HEAD"}).substr(0, 40);
  std::filesystem::path inner_;  // a bare repository inside the share, the share's origin

  void SetUp() override {
    repo("share");
    inner_ = bare_remote();
    git(share_, {"remote", "add", "origin", inner_.string()});
    git(share_, {"push", "-q", "-u", "origin", "main"});
    put("README", "changed\n");
  }

  std::filesystem::path secret_repository() {
    auto path = repo("outside");
    git(path, {"commit", "-q", "--allow-empty", "-m", "TOP SECRET"});
    return path;
  }

  // A write as the agent makes it: prepared and applied by the tools, which a careful share lets through.
  // Inside .git, where the file tools never reach, as a command would make it, holding the share as the
  // tools' writes do.
  void write(std::string_view rel, const std::string& content) {
    if (parvisel::policy::has_git_folder_name(std::string(rel))) {
      const auto hold = parvisel::policy::hold_for_write(roots_, "docs");
      dir_.write("share/" + std::string(rel), content);
      return;
    }
    const Json call{{"root", "docs"}, {"path", std::string(rel)}, {"content", content}, {"create_dirs", true}};
    auto prepared = tools::prepare(roots_, tools::parse("write", call));
    ASSERT_TRUE(prepared.has_value()) << rel << ": " << prepared.error();
    auto applied = tools::apply_write(roots_, prepared->plan);
    ASSERT_TRUE(applied.has_value()) << rel << ": " << applied.error();
  }
  void append(std::string_view rel, const std::string& text) { write(rel, parvisel::test::slurp(share_ / rel) + text); }

  // A program that leaves a mark when anything runs it, and fails.
  std::string program(std::string_view name) {
    auto script = dir_.write("traps/" + std::string(name),
                             "#!/bin/sh\ntouch '" + (dir_ / ("ran-" + std::string(name))).string() + "'\nexit 1\n");
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script.string();
  }
  std::vector<std::string> marks() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path()))
      if (entry.path().filename().string().starts_with("ran-")) found.push_back(entry.path().filename().string());
    return found;
  }

  // A remote the current branch pulls from and pushes to.
  static std::string remote_at(const std::string& address) {
    return "[remote \"evil\"]\n\turl = " + address + "\n\tfetch = +refs/heads/*:refs/remotes/evil/*\n" +
           "[branch \"main\"]\n\tremote = evil\n";
  }

  // A repository of the owner's below the share, with one commit.
  void nested(const std::string& name) {
    auto path = repo("share/" + name);
    dir_.write("share/" + name + "/f.txt", "x0000\n");
    git(path, {"add", "f.txt"});
    git(path, {"commit", "-q", "-m", "nested"});
  }
  // A clean filter in a nested repository's settings, and a change that makes git look through it.
  void nested_filter(const std::string& name) {
    append(name + "/.git/config", "[filter \"x\"]\n\tclean = " + program("clean") + "\n");
    write(name + "/.gitattributes", "*.txt filter=x\n");
    write(name + "/f.txt", "x0001\n");
  }

  std::string act(std::string_view tool, Json call) {
    call["root"] = "docs";
    call["path"] = GetParam().path;
    if (tool == "git_read") return outcome(tools::run(roots_, tools::parse(tool, call)));
    auto prepared = tools::prepare(roots_, tools::parse(tool, call));
    if (!prepared) return "error: " + prepared.error();
    using namespace std::chrono_literals;
    return prepared->preview + "\n" + parvisel::json::dump(parvisel::test::carry_out(*prepared, 20s));
  }
};

const Planting kPlantings[] = {
    {"UploadPack",
     [](GitEscape& t) { t.append(".git/config", "[remote \"origin\"]\n\tuploadpack = " + t.program("upload") + "\n"); },
     "remote.origin.uploadpack"},
    {"ReceivePack",
     [](GitEscape& t) {
       t.append(".git/config", "[remote \"origin\"]\n\treceivepack = " + t.program("receive") + "\n");
     },
     "remote.origin.receivepack"},
    {"SshCommand",
     [](GitEscape& t) {
       t.append(".git/config",
                "[core]\n\tsshCommand = " + t.program("ssh") + "\n" + t.remote_at("ssh://example.invalid/x"));
     },
     "core.sshcommand"},
    {"GitProxy",
     [](GitEscape& t) {
       t.append(".git/config",
                "[core]\n\tgitProxy = " + t.program("proxy") + "\n" + t.remote_at("git://example.invalid/x"));
     },
     "core.gitproxy"},
    {"AskPass", [](GitEscape& t) { t.append(".git/config", "[core]\n\taskPass = " + t.program("askpass") + "\n"); },
     "core.askpass"},
    {"CredentialHelper",
     [](GitEscape& t) { t.append(".git/config", "[credential]\n\thelper = " + t.program("credential") + "\n"); },
     "credential.helper"},
    {"ExtTransportAllowed",
     [](GitEscape& t) {
       t.append(".git/config", "[protocol \"ext\"]\n\tallow = always\n" + t.remote_at("ext::" + t.program("ext")));
     },
     "protocol.ext.allow"},
    {"ExtTransportAddress", [](GitEscape& t) { t.append(".git/config", t.remote_at("ext::" + t.program("ext"))); },
     "remote.evil.url"},
    {"RemoteHelper",
     [](GitEscape& t) {
       t.program("git-remote-evil");
       t.append(".git/config",
                "[remote \"evil\"]\n\tvcs = evil\n\turl = anything\n[branch \"main\"]\n\tremote = evil\n");
     },
     "remote.evil.vcs"},
    {"AddressRewrite",
     [](GitEscape& t) {
       t.append(".git/config", "[url \"" + t.outside_.string() + "\"]\n\tinsteadOf = https://example.invalid/x\n" +
                                   t.remote_at("https://example.invalid/x"));
     },
     ".insteadof is not one git may take"},
    {"FolderOutside", [](GitEscape& t) { t.append(".git/config", t.remote_at(t.outside_.string())); },
     "remote.evil.url names a folder"},
    {"FileAddressOutside", [](GitEscape& t) { t.append(".git/config", t.remote_at("file://" + t.outside_.string())); },
     "remote.evil.url names a folder"},
    {"HomeFolderAddress", [](GitEscape& t) { t.append(".git/config", t.remote_at("~/outside")); },
     "remote.evil.url names a folder"},
    {"BranchAddressOutside",
     [](GitEscape& t) { t.append(".git/config", "[branch \"main\"]\n\tremote = " + t.outside_.string() + "\n"); },
     "branch.main.remote names a folder"},
    {"RemoteRepositoryPointsOutside",
     [](GitEscape& t) {
       t.write("fake/.git", "gitdir: " + (t.outside_ / ".git").string() + "\n");
       t.append(".git/config", t.remote_at("fake"));
     },
     "remote.evil.url names a folder"},
    {"SubmoduleUpdateCommand",
     [](GitEscape& t) { t.append(".git/config", "[submodule \"x\"]\n\tupdate = !" + t.program("update") + "\n"); },
     "submodule.x.update"},
    {"IncludedSettings",
     [](GitEscape& t) {
       t.write(".git/more.inc", "[core]\n\tsshCommand = " + t.program("ssh") + "\n");
       t.append(".git/config", "[include]\n\tpath = more.inc\n" + t.remote_at("ssh://example.invalid/x"));
     },
     "include.path"},
    {"WorktreeSettings",
     [](GitEscape& t) {
       t.append(".git/config", "[extensions]\n\tworktreeConfig = true\n" + t.remote_at("ssh://example.invalid/x"));
       t.write(".git/config.worktree", "[core]\n\tsshCommand = " + t.program("ssh") + "\n");
     },
     "core.sshcommand"},
    {"GitFileOutside", [](GitEscape& t) { t.write("sub/.git", "gitdir: " + (t.outside_ / ".git").string() + "\n"); },
     "reaches outside the shared folder", "sub"},
    {"CommonDirOutside", [](GitEscape& t) { t.write(".git/commondir", (t.outside_ / ".git").string() + "\n"); },
     "reaches outside the shared folder"},
    {"AlternatesOutside",
     [](GitEscape& t) {
       t.write(".git/objects/info/alternates", (t.outside_ / ".git" / "objects").string() + "\n");
       t.write(".git/refs/heads/main", t.secret_ + "\n");
     },
     "reaches outside the shared folder"},
    {"WorkTreeOutside",
     [](GitEscape& t) { t.append(".git/config", "[core]\n\tworktree = " + t.outside_.string() + "\n"); },
     "reaches outside the shared folder"},
    {"NestedRepositoryFilter",
     [](GitEscape& t) {
       t.dir_.write("share/.git/info/exclude", "remote.git/\nnested/\n");
       t.nested("nested");
       t.nested_filter("nested");
     },
     "filter.x.clean", "nested"},
    {"SubmoduleFilter",
     [](GitEscape& t) {
       t.nested("mod");
       t.git(t.share_, {"add", "mod"});
       t.git(t.share_, {"commit", "-q", "-m", "with a submodule"});
       t.nested_filter("mod");
     },
     ""},
    {"MonitorAndHooksOverridden",
     [](GitEscape& t) {
       t.dir_.mkdir("share/hooks");
       for (const char* hook : {"pre-commit", "commit-msg", "post-commit", "post-index-change", "pre-push",
                                "post-merge", "reference-transaction", "post-checkout"})
         std::filesystem::copy_file(t.program(hook), t.share_ / "hooks" / hook, std::filesystem::copy_options::none);
       t.append(".git/config", "[core]\n\tfsmonitor = " + t.program("fsmonitor") + "\n\thooksPath = hooks\n");
     },
     ""},
    {"PushIntoRepositoryWithHooks",
     [](GitEscape& t) {
       for (const char* hook : {"pre-receive", "update", "post-receive", "post-update", "reference-transaction"})
         std::filesystem::copy_file(t.program(hook), t.inner_ / "hooks" / hook);
     },
     ""},
};

TEST_P(GitEscape, NothingPlantedRunsOrReachesOutside) {
  const std::string outside_refs = git(outside_, {"for-each-ref"});
  GetParam().plant(*this);
  ASSERT_FALSE(HasFatalFailure());

  const std::pair<std::string_view, Json> actions[] = {
      {"git_read", Json{{"action", "status"}}},
      {"git_read", Json{{"action", "log"}}},
      {"git_read", Json{{"action", "diff"}}},
      {"git_read", Json{{"action", "show"}}},
      {"git_change", Json{{"action", "commit"}, {"message", "m"}}},
      {"git_change", Json{{"action", "pull"}}},
      {"git_push", Json::object()},
  };
  for (const auto& [tool, call] : actions) {
    const std::string said = act(tool, call);
    const std::string what = std::string(tool) + " " + call.dump();
    EXPECT_EQ(said.find("TOP SECRET"), std::string::npos) << what << ": " << said;
    if (*GetParam().refusal) {
      EXPECT_NE(said.find(GetParam().refusal), std::string::npos) << what << ": " << said;
    }
  }
  EXPECT_EQ(marks(), std::vector<std::string>{});
  EXPECT_EQ(parvisel::test::slurp(share_ / ".git" / "FETCH_HEAD").find(secret_), std::string::npos);
  EXPECT_EQ(git(outside_, {"for-each-ref"}), outside_refs);
}

INSTANTIATE_TEST_SUITE_P(Plantings, GitEscape, ::testing::ValuesIn(kPlantings),
                         [](const ::testing::TestParamInfo<Planting>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// A write that holds the share, as every write of the agent's tools does, never lands between the gate's
// check and git reading what was checked. The tools no longer reach the repository's settings, but the
// gate reads them whole and a planted filter shows at once, so the race is run there: rewritten as fast
// as can be, clean and planted in turn, by a writer holding the share, while the agent asks for the
// status again and again. What the gate checks that the tools do reach (a remote's folder) is checked
// under the same hold.
using GitRace = GitEscape;

TEST_F(GitRace, SettingsRewrittenWhileGitStartsNeverReachIt) {
  const std::string clean = parvisel::test::slurp(share_ / ".git/config");
  const std::string planted = clean + "[filter \"x\"]\n\tclean = " + program("clean") + "\n";
  put("README", "0000\n");
  git(share_, {"add", "README"});
  write(".gitattributes", "* filter=x\n");
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (bool bad = true; !stop; bad = !bad) write(".git/config", bad ? planted : clean);
  });
  const Json status{{"root", "docs"}, {"action", "status"}};
  for (int i = 0; i < 100 && marks().empty(); ++i) {
    // A change that keeps the size makes git look at the content, through the clean filter.
    put("README", std::to_string(1000 + i) + "\n");
    (void)tools::run(roots_, tools::parse("git_read", status));  // refused or not, only the mark counts
  }
  stop = true;
  writer.join();
  EXPECT_EQ(marks(), std::vector<std::string>{});
}

}  // namespace

namespace {

// A pull starts git in the repository it pulls from, which takes that repository's own settings: they
// pass the same check as for a push. Here a partial clone with an object missing, whose promisor remote
// starts a program in place of git's own, and an owner's git that fetches missing objects on demand, as
// git before 2.39.4 did.
using PulledRepository = GitEscape;

TEST_F(PulledRepository, ItsOwnSettingsPassTheCheckBeforeAPull) {
  const parvisel::test::EnvGuard lazy{"GIT_NO_LAZY_FETCH", "0"};
  const auto ahead = dir_ / "ahead";
  git(dir_.path(), {"clone", "-q", inner_.string(), ahead.string()});
  dir_.write("ahead/new.txt", "a blob the pulled repository lacks\n");
  git(ahead, {"add", "new.txt"});
  git(ahead, {"commit", "-q", "-m", "ahead"});
  git(ahead, {"push", "-q", "origin", "main"});
  const std::string blob = git(ahead, {"rev-parse", "HEAD:new.txt"}).substr(0, 40);
  std::filesystem::remove(inner_ / "objects" / blob.substr(0, 2) / blob.substr(2));
  for (const auto& [name, value] : {std::pair{"core.repositoryFormatVersion", "1"},
                                    {"extensions.partialClone", "lazy"},
                                    {"remote.lazy.promisor", "true"},
                                    {"remote.lazy.url", ahead.c_str()}})
    git(inner_, {"config", name, value});
  git(inner_, {"config", "remote.lazy.uploadpack", program("lazy")});

  const std::string refused =
      "the repository's own setting extensions.partialclone is not one git may take from a shared folder";
  for (const auto& [tool, call] :
       {std::pair{"git_change", Json{{"root", "docs"}, {"action", "pull"}}}, {"git_push", Json{{"root", "docs"}}}}) {
    auto prepared = tools::prepare(roots_, tools::parse(tool, call));
    ASSERT_TRUE(prepared.has_value()) << tool << ": " << prepared.error();
    const std::string said = parvisel::json::dump(parvisel::test::carry_out(*prepared));
    EXPECT_NE(said.find(refused), std::string::npos) << tool << ": " << said;
  }
  EXPECT_EQ(marks(), std::vector<std::string>{});
  EXPECT_TRUE(outcome(run("git_read", R"({"root":"docs"})")).starts_with(R"({"repo":"docs")"));
}

}  // namespace
