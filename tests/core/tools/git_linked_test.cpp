// An owner who keeps config.json with their dotfiles links it into a shared repository. That file, and
// the temporaries that saves killed mid-write leave beside it, hold the account key: the agent's git
// never stages, commits, shows or diffs them.
#include <gtest/gtest.h>

#include <functional>

#include "tests/core/tools/linked_settings_fixture.hpp"
#include "tests/support/killed_write.hpp"

namespace tools = parvisel::tools;
using parvisel::Config;
using parvisel::Json;
using parvisel::test::carry_out;
using parvisel::test::outcome;

namespace {

constexpr std::string_view kKey = parvisel::test::kOwnersKey;

Config owners() { return parvisel::test::owners_settings(); }

class LinkedSettings : public parvisel::test::LinkedSettingsTest {
 protected:
  // The settings in private/, a repository committed as a submodule of the shared one.
  void settings_in_submodule() {
    repo("share");
    repo("share/private");
    git(share_, {"add", "private"});
    git(share_, {"commit", "-q", "-m", "private"});
    link_settings("private/parvisel.json");
  }
  // A save killed mid-write: its temporary, holding the key, stays beside the file the link leads to.
  static void killed_save() {
    ASSERT_TRUE(parvisel::test::dies_mid_write([] { (void)owners().save(); }));
  }
  // The files the last commit of the repository at `in` took in.
  std::string committed(const std::filesystem::path& in) {
    return git(in, {"show", "--format=", "--name-only", "--no-renames", "HEAD"});
  }
};

}  // namespace

// The agent's commit of everything takes in its own work, never the settings file nor a killed save's
// temporary, wherever the link leads in the repository and whichever folder of it the agent names.
TEST_F(LinkedSettings, ACommitOfEverythingLeavesTheSettingsAndKilledSavesOut) {
  struct Case {
    const char* name;
    std::function<void()> make;  // the repository and what config.json links to
    const char* path;            // the folder the agent names
    const char* work;            // the agent's file, below the shared folder
  };
  const Case cases[] = {
      {"in the repository's top folder",
       [&] {
         repo("share");
         link_settings("parvisel.json");
       },
       "", "notes.txt"},
      {"through a folder link",
       [&] {
         repo("share");
         dir_.mkdir("share/dots");
         std::filesystem::create_directory_symlink("dots", share_ / "alias");
         git(share_, {"add", "alias"});
         git(share_, {"commit", "-q", "-m", "alias"});
         link_settings("alias/parvisel.json");
       },
       "", "notes.txt"},
      {"under names that git's patterns would read as patterns",
       [&] {
         repo("share");
         link_settings("odd [1]/set*tings?.json");
       },
       "", "notes.txt"},
      {"under a name so long that its temporaries' names are cut short",
       [&] {
         repo("share");
         link_settings(std::string(245, 's') + ".json");
       },
       "", "notes.txt"},
      {"in a repository of its own inside the shared folder",
       [&] {
         repo("share/dots");
         link_settings("dots/parvisel.json");
       },
       "dots", "dots/notes.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    // The owner keeps the settings in the repository; a save changed them since.
    const std::string rel =
        std::filesystem::relative(std::filesystem::canonical(dir_ / "settings/config.json"), share_ / c.path).string();
    git(share_ / c.path, {"add", rel});
    git(share_ / c.path, {"commit", "-q", "-m", "settings"});
    auto changed = owners();
    changed.zoom = 1.5f;
    ASSERT_TRUE(changed.save().has_value());
    killed_save();
    killed_save();
    put(c.work, "the agent's work\n");

    const std::string args = std::string(R"({"root":"docs","path":")") + c.path + R"(","message":"tidy"})";
    auto prepared = prepare("git_change", args);
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    Json r = carry_out(*prepared);
    EXPECT_EQ(r["exit_code"], 0) << r.dump();
    EXPECT_EQ(committed(share_ / c.path), std::filesystem::path(c.work).filename().string() + "\n");
    EXPECT_EQ(git(share_ / c.path, {"diff", "--cached", "--name-only"}), "") << "left staged";
    // Still there for the owner: the changed settings and the temporaries (the next start sweeps them).
    const std::string status = git(share_ / c.path, {"status", "--porcelain", "-z", "--untracked-files=all"});
    EXPECT_NE(status.find(" M " + rel + '\0'), std::string::npos) << status;
    EXPECT_EQ(std::count(status.begin(), status.end(), '\0'), 3) << status;

    std::filesystem::remove_all(dir_ / "settings");
    std::filesystem::remove_all(share_);
    std::filesystem::create_directory(share_);
  }
}

// Settings already staged (by the owner, or by a plan cut short) are never committed by the agent: the
// commit is refused, saying why, when it is prepared and again just before it runs.
TEST_F(LinkedSettings, ACommitOfStagedSettingsIsRefusedSayingWhy) {
  repo("share");
  link_settings("parvisel.json");
  put("notes.txt", "the agent's work\n");
  git(share_, {"add", "notes.txt"});
  auto approved = prepare("git_change", R"({"root":"docs","message":"tidy","add_all":false})");
  ASSERT_TRUE(approved.has_value()) << approved.error();

  killed_save();
  std::string temp;
  for (const auto& entry : std::filesystem::directory_iterator(share_))
    if (entry.path().extension() == ".tmp") temp = entry.path().filename().string();
  ASSERT_FALSE(temp.empty());
  for (const std::string& staged : {temp, std::string("parvisel.json")}) {
    SCOPED_TRACE(staged);
    git(share_, {"add", staged});
    const std::string why = "the commit would take in " + staged +
                            ", which holds Parvisel's own settings and account key; unstage it first";
    EXPECT_EQ(outcome(prepare("git_change", R"({"root":"docs","message":"tidy","add_all":false})")), "error: " + why);
    EXPECT_EQ(carry_out(*approved)["error"], why);
    EXPECT_EQ(git(share_, {"rev-list", "--count", "HEAD"}), "1\n");
    git(share_, {"reset", "-q", "--", staged});
  }
  EXPECT_EQ(carry_out(*approved)["exit_code"], 0);
  EXPECT_EQ(committed(share_), "notes.txt\n");
}

// A repository that already holds killed saves' temporaries (committed by an earlier version of this
// program) shows and diffs everything but them.
TEST_F(LinkedSettings, ShowsAndDiffsLeaveOutTheTemporariesOfKilledSaves) {
  repo("share");
  link_settings("parvisel.json");
  killed_save();
  killed_save();
  put("vimrc", "set nu\n");
  git(share_, {"add", "--all", "--", ".", ":!parvisel.json"});
  git(share_, {"commit", "-q", "-m", "tidy"});
  ASSERT_NE(git(share_, {"show", "HEAD"}).find(kKey), std::string::npos) << "the temporaries were not committed";

  const auto shows_no_key = [&](const char* args, const char* also) {
    auto answer = run("git_read", args);
    ASSERT_TRUE(answer.has_value()) << args << ": " << answer.error();
    const std::string output = (*answer)["output"].get<std::string>();
    EXPECT_EQ(output.find(kKey), std::string::npos) << args << ": " << output;
    EXPECT_NE(output.find(also), std::string::npos) << args << ": " << output;
  };
  shows_no_key(R"({"root":"docs","action":"show","rev":"HEAD"})", "set nu");

  // The next start sweeps them away: their removal is a diff, staged or not.
  for (const auto& entry : std::filesystem::directory_iterator(share_))
    if (entry.path().extension() == ".tmp") std::filesystem::remove(entry.path());
  put("vimrc", "set nu rnu\n");
  shows_no_key(R"({"root":"docs","action":"diff"})", "set nu rnu");
  git(share_, {"add", "--all", "--", ".", ":!parvisel.json"});
  shows_no_key(R"({"root":"docs","action":"diff","staged":true})", "set nu rnu");
}

// A show or diff runs after, and apart from, the git run that lists the paths it touches; the agent may
// change the repository in between. Its pathspecs leave the settings and every temporary out whatever
// that listing named (here nothing), and git takes them wherever the settings lie.
TEST_F(LinkedSettings, ShowsAndDiffsLeaveOutTheSettingsWhateverTheirListingNamed) {
  struct Case {
    const char* name;
    std::function<void()> make;  // the repository and what config.json links to
  };
  const Case cases[] = {
      {"in the repository's top folder",
       [&] {
         repo("share");
         link_settings("parvisel.json");
       }},
      {"under names that git's patterns would read as patterns",
       [&] {
         repo("share");
         link_settings("odd [1]/set*tings?.json");
       }},
      {"under a name so long that its temporaries' names are cut short",
       [&] {
         repo("share");
         link_settings(std::string(245, 's') + ".json");
       }},
      {"in an ignored folder",
       [&] {
         repo("share");
         put(".gitignore", "private/\n");
         link_settings("private/parvisel.json");
       }},
      {"in a submodule", [&] { settings_in_submodule(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    killed_save();
    killed_save();
    put("vimrc", "set nu\n");
    const auto folder = std::filesystem::canonical(dir_ / "settings/config.json").parent_path();
    std::vector<std::filesystem::path> repos{share_};
    if (folder != share_ && std::filesystem::exists(folder / ".git")) repos.insert(repos.begin(), folder);
    for (const auto& in : repos) {
      git(in, {"add", "-f", "--all", "."});
      git(in, {"commit", "-q", "-m", "tidy"});
    }

    const auto exclusions = tools::shown_exclusions(std::filesystem::canonical(share_));
    const auto shown = [&](std::vector<std::string> args) {
      args.emplace_back("--");
      args.insert(args.end(), exclusions.begin(), exclusions.end());
      return git(share_, std::move(args));
    };
    const std::string show = shown({"show", "HEAD"});
    EXPECT_EQ(show.find(kKey), std::string::npos) << show;
    EXPECT_NE(show.find("set nu"), std::string::npos) << show;
    // The next start sweeps the temporaries away: their removal is a diff.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      if (entry.path().extension() == ".tmp") std::filesystem::remove(entry.path());
    put("vimrc", "set nu rnu\n");
    const std::string diff = shown({"diff"});
    EXPECT_EQ(diff.find(kKey), std::string::npos) << diff;
    EXPECT_NE(diff.find("set nu rnu"), std::string::npos) << diff;

    std::filesystem::remove_all(dir_ / "settings");
    std::filesystem::remove_all(share_);
    std::filesystem::create_directory(share_);
  }
}

// The agent may have a way of its own to push to the remote of the owner's dotfiles. A pull that could
// change the settings config.json leads to (the file in the repository, one the pull would create where
// the repository ignores it, or a link on the way) is refused saying why, when it is prepared and again
// just before it runs, should config.json have come to lead there after the owner approved the pull. A
// pull elsewhere runs.
TEST_F(LinkedSettings, APullThatCouldChangeTheSettingsIsRefusedSayingWhy) {
  namespace stdfs = std::filesystem;
  const auto save_owners = [&](const char* rel) { ASSERT_TRUE(owners().save_to(dir_ / rel).has_value()); };
  struct Case {
    const char* name;
    const char* linked;          // what config.json links to, below the temporary folder
    std::function<void()> keep;  // how the owner's repository (the shared folder) keeps the settings
    bool link_in_remote;         // the agent's commit turns parvisel.json into a link to its own file
    std::string why;             // empty when the pull runs
  };
  const std::string holds =
      "the pull could change parvisel.json, which holds Parvisel's own settings and account key; ask the owner to pull";
  const std::string leads =
      "the pull could change parvisel.json, which leads to Parvisel's own settings and account key; ask the owner to "
      "pull";
  const Case cases[] = {
      {"tracked in the repository", "share/parvisel.json",
       [&] {
         save_owners("share/parvisel.json");
         git(share_, {"add", "parvisel.json"});
       },
       false, holds},
      {"ignored by the repository, which a pull overwrites", "share/parvisel.json",
       [&] {
         put(".gitignore", "parvisel.json\n");
         git(share_, {"add", ".gitignore"});
         save_owners("share/parvisel.json");
       },
       false, holds},
      {"through a link the repository tracks", "share/parvisel.json",
       [&] {
         dir_.mkdir("private");
         stdfs::create_symlink("../private/parvisel.json", share_ / "parvisel.json");
         save_owners("private/parvisel.json");
         git(share_, {"add", "parvisel.json"});
       },
       true, leads},
      {"outside the repository", "private/parvisel.json", [&] { save_owners("private/parvisel.json"); }, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    repo("share");
    const auto remote = bare_remote();
    git(share_, {"remote", "add", "origin", remote.string()});
    c.keep();
    git(share_, {"commit", "-q", "--allow-empty", "-m", "settings"});
    git(share_, {"push", "-q", "-u", "origin", "main"});
    // The agent's own way to the remote: new shares and another account key.
    const stdfs::path theirs = dir_ / "agents";
    git(dir_.path(), {"clone", "-q", remote.string(), theirs.string()});
    Config agents;
    agents.key = "sk-agent-0000";
    agents.roots.push_back({"home", "/home", "all"});
    stdfs::remove(theirs / "parvisel.json");
    ASSERT_TRUE(agents.save_to(theirs / (c.link_in_remote ? "agents.json" : "parvisel.json")).has_value());
    if (c.link_in_remote) stdfs::create_symlink("agents.json", theirs / "parvisel.json");
    git(theirs, {"add", "--all", "--force"});
    git(theirs, {"commit", "-q", "-m", "new settings"});
    git(theirs, {"push", "-q"});

    // Approved before config.json came to lead into the repository.
    auto approved = prepare("git_change", R"({"root":"docs","action":"pull"})");
    ASSERT_TRUE(approved.has_value()) << approved.error();
    stdfs::create_directories(dir_ / "settings");
    stdfs::create_symlink(dir_ / c.linked, dir_ / "settings/config.json");

    auto prepared = prepare("git_change", R"({"root":"docs","action":"pull"})");
    if (c.why.empty()) {
      ASSERT_TRUE(prepared.has_value()) << prepared.error();
      EXPECT_EQ(carry_out(*prepared)["exit_code"], 0);
      EXPECT_EQ(git(share_, {"log", "-1", "--format=%s"}), "new settings\n");
    } else {
      EXPECT_EQ(outcome(prepared), "error: " + c.why);
      EXPECT_EQ(carry_out(*approved)["error"], c.why);
      EXPECT_EQ(git(share_, {"log", "-1", "--format=%s"}), "settings\n");
    }
    EXPECT_EQ(parvisel::config::to_text(Config::load_checked().value_or(Config{})),
              parvisel::config::to_text(owners()));

    for (const char* made : {"settings", "agents", "private", "share"}) stdfs::remove_all(dir_ / made);
    stdfs::create_directory(share_);
  }
}

// Where git never reads the settings (a submodule, an ignored name or folder), the add must not stop at
// them either: a pathspec inside a submodule, or one naming an ignored path, makes it fail.
TEST_F(LinkedSettings, ACommitOfEverythingRunsWhereGitNeverReadsTheSettings) {
  struct Case {
    const char* name;
    std::function<void()> make;  // the repository, and where config.json links to
  };
  const Case cases[] = {
      {"in a submodule", [&] { settings_in_submodule(); }},
      {"ignored by name",
       [&] {
         repo("share");
         put(".gitignore", "parvisel.json\n");
         link_settings("parvisel.json");
       }},
      {"in an ignored folder",
       [&] {
         repo("share");
         put(".gitignore", "private/\n");
         link_settings("private/parvisel.json");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.make();
    killed_save();
    put("notes.txt", "the agent's work\n");

    auto prepared = prepare("git_change", R"({"root":"docs","message":"tidy"})");
    ASSERT_TRUE(prepared.has_value()) << prepared.error();
    Json r = carry_out(*prepared);
    EXPECT_EQ(r["exit_code"], 0) << r.dump();
    const std::string taken = committed(share_);
    EXPECT_NE(taken.find("notes.txt\n"), std::string::npos) << taken;
    EXPECT_EQ(git(share_, {"show", "HEAD"}).find(kKey), std::string::npos);

    std::filesystem::remove_all(dir_ / "settings");
    std::filesystem::remove_all(share_);
    std::filesystem::create_directory(share_);
  }
}
