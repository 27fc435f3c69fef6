// A repository's git folder (its .git, a bare backup, a git folder kept apart from its work tree) holds
// every version ever committed of every file in it, the owner's private files and the settings
// config.json links to among them. The agent's file tools never reach in; its git tools are its way into
// a repository, and what they print leaves those files out whatever repository git finds, however its
// index spells their paths, and whatever a remote it pulls from sends git on to.
#include <gtest/gtest.h>

#include <functional>

#include "core/tools/apply.hpp"
#include "core/transfer/transfer.hpp"
#include "core/util/base64.hpp"
#include "core/util/sha256.hpp"
#include "tests/core/tools/crafted_index.hpp"
#include "tests/core/tools/linked_settings_fixture.hpp"

namespace tools = parvisel::tools;
using parvisel::Json;
using parvisel::test::carry_out;
using parvisel::test::crafted_index;
using parvisel::test::kOwnersKey;
using parvisel::test::outcome;

namespace {

constexpr std::string_view kEnv = "env-secret-51";  // what the owner's .env holds, and once committed
constexpr std::string_view kToken = "tok-9q8w";     // in a remote's address in the repository's settings
const std::string kGitFolderText = "that is inside a repository's git folder; use the git tools for the repository";
const std::string kGitFolder = "error: " + kGitFolderText;

class Insides : public parvisel::test::LinkedSettingsTest {
 protected:
  // The owner's dotfiles: the settings (dots/parvisel.json) and a .env, both committed once, and a remote
  // whose address holds a token.
  void SetUp() override {
    repo("share");
    link_settings("dots/parvisel.json");
    put(".env", std::string(kEnv) + "\n");
    put("dots/vimrc", "set nu\n");
    git(share_, {"add", "--all"});
    git(share_, {"commit", "-q", "-m", "dotfiles"});
    git(share_, {"remote", "add", "origin", "https://owner:" + std::string(kToken) + "@example.invalid/r.git"});
  }

  // The loose object a git folder keeps a file committed in the shared repository in.
  std::string object_of(std::string_view rel, std::string_view git_folder = ".git") {
    const std::string id = git(share_, {"rev-parse", "HEAD:" + std::string(rel)}).substr(0, 40);
    return std::string(git_folder) + "/objects/" + id.substr(0, 2) + "/" + id.substr(2);
  }
  // What an object the agent fetched holds, as git reads it back in a repository of the agent's own.
  std::string opened(const std::string& object, const parvisel::Result<Json>& fetched) {
    if (!fetched || !fetched->contains("data")) return "";
    const auto bytes = parvisel::base64::decode((*fetched)["data"].get<std::string>());
    if (!bytes) return "";
    const auto own = dir_ / "agents";
    if (!std::filesystem::exists(own)) repo("agents");
    const std::string id = object.substr(object.size() - 41, 2) + object.substr(object.size() - 38);
    dir_.write("agents/.git/objects/" + id.substr(0, 2) + "/" + id.substr(2), *bytes);
    return git(own, {"cat-file", "-p", id});
  }

  // A change the agent makes: prepared, then carried out as a careful share lets it.
  std::string change(std::string_view tool, const Json& call) {
    auto prepared = tools::prepare(roots_, tools::parse(tool, call));
    if (!prepared) return "error: " + prepared.error();
    if (prepared->plan.as<tools::Plan::Run>() != nullptr) return parvisel::json::dump(carry_out(*prepared));
    if (const auto* save = prepared->plan.as<tools::Plan::Save>())
      return outcome(parvisel::transfer::apply_save(roots_, save->root, save->path, save->create_dirs, save->save));
    return outcome(tools::apply_write(roots_, prepared->plan));
  }
  std::string blob_of(std::string_view text) {
    const auto file = dir_.write("blob", text);
    return git(share_, {"hash-object", "-w", file.string()}).substr(0, 40);
  }

  static bool shows_a_secret(std::string_view said) {
    return said.find(kOwnersKey) != std::string_view::npos || said.find(kEnv) != std::string_view::npos ||
           said.find(kToken) != std::string_view::npos;
  }
};

}  // namespace

// Each route once gave the agent, without a question to the owner, a committed version of the settings
// or of .env, or the repository's own settings, or a git folder's settings or index to write.
TEST_F(Insides, FileToolsNeverReachARepositorysGitFolder) {
  std::filesystem::create_directory_symlink(".git", share_ / "gitlink");
  // The owner's bare backup of the dotfiles, and a repository whose git folder lies beside its work tree.
  git(share_, {"push", "-q", bare_remote().string(), "main"});
  dir_.mkdir("share/work");
  git(share_ / "work", {"init", "-q", "-b", "main", "--separate-git-dir", (share_ / "store").string()});
  put("work/.env", std::string(kEnv) + "\n");
  git(share_ / "work", {"add", "--all"});
  git(share_ / "work", {"commit", "-q", "-m", "mine"});
  const std::string settings = object_of("dots/parvisel.json");
  const std::string env = object_of(".env");
  const std::pair<const char*, Json> reads[] = {
      {"list", Json{{"path", ".git/objects"}}},
      {"list", Json{{"path", "./.git"}}},
      {"read", Json{{"path", ".git/config"}}},
      {"read", Json{{"path", "gitlink/config"}}},
      {"read", Json{{"path", env}}},
      {"fetch", Json{{"path", settings}}},
      {"fetch", Json{{"path", env}}},
      {"git_read", Json{{"path", ".git"}}},
      {"list", Json{{"path", "remote.git"}}},
      {"list", Json{{"path", "remote.git/objects"}}},
      {"fetch", Json{{"path", object_of("dots/parvisel.json", "remote.git")}}},
      {"fetch", Json{{"path", object_of(".env", "remote.git")}}},
      {"read", Json{{"path", "store/config"}}},
      {"fetch", Json{{"path", object_of(".env", "store")}}},
      {"git_read", Json{{"path", "remote.git"}}},
  };
  for (auto [tool, call] : reads) {
    call["root"] = "docs";
    const auto answer = tools::run(roots_, tools::parse(tool, call));
    const std::string said = outcome(answer);
    EXPECT_EQ(said, kGitFolder) << tool << " " << call.dump();
    if (std::string_view(tool) == "fetch") {
      const std::string held = opened(call["path"].get<std::string>(), answer);
      EXPECT_FALSE(shows_a_secret(held)) << call.dump() << " holds: " << held;
    }
  }

  // The index the agent would save names the settings by a path git never writes, with the id of a text
  // it committed: the diff would then print the settings (the route that first carried the key out).
  const std::string pad = blob_of("pad\n");
  const std::string index = crafted_index({{"sub/../dots/parvisel.json", pad}, {"sub/pad.txt", pad}});
  ASSERT_TRUE(parvisel::transfer::receive("index-1", 0, parvisel::base64::encode(index)).has_value());
  const std::string fsmonitor = "[core]\n\tfsmonitor = \"touch " + (dir_ / "ran-fsmonitor").string() + "; false\"";
  const std::pair<const char*, Json> changes[] = {
      {"write", Json{{"path", ".git/index"}, {"content", "x"}}},
      {"write", Json{{"path", "sub/.git"}, {"content", "gitdir: ../store\n"}, {"create_dirs", true}}},
      {"edit", Json{{"path", ".git/config"}, {"old_string", "[core]"}, {"new_string", "[core]\n\tbare = true"}}},
      {"run", Json{{"cwd", ".git"}, {"command", "cat config"}}},
      {"save", Json{{"path", ".git/index"},
                    {"transfer", "index-1"},
                    {"sha256", parvisel::hex_lower(parvisel::sha256(index))},
                    {"replace", true}}},
      // The owner's next git status in work/ would run it.
      {"edit", Json{{"path", "store/config"}, {"old_string", "[core]"}, {"new_string", fsmonitor}}},
      // A pull from the backup would read the dotfiles' .git through it, wherever the backup is pulled.
      {"write", Json{{"path", "remote.git/commondir"}, {"content", "../.git\n"}}},
      {"write", Json{{"path", "store/new/x"}, {"content", "x"}, {"create_dirs", true}}},
      {"run", Json{{"cwd", "remote.git"}, {"command", "cat config"}}},
  };
  for (auto [tool, call] : changes) {
    call["root"] = "docs";
    EXPECT_EQ(change(tool, call), kGitFolder) << tool << " " << call.dump();
  }
  EXPECT_FALSE(std::filesystem::exists(share_ / "sub/.git"));
  EXPECT_FALSE(std::filesystem::exists(share_ / "remote.git/commondir"));
  EXPECT_FALSE(std::filesystem::exists(share_ / "store/new"));
  (void)git(share_ / "work", {"status", "--short"});
  EXPECT_FALSE(std::filesystem::exists(dir_ / "ran-fsmonitor"));

  // The names stay in listings; all around them answers.
  auto top = run("list", R"({"root":"docs"})");
  ASSERT_TRUE(top.has_value()) << top.error();
  const std::string entries = parvisel::json::dump((*top)["entries"]);
  for (const char* entry :
       {R"({"name":".git","type":"dir"})", R"({"name":"remote.git","type":"dir"})", R"({"name":"store","type":"dir"})"})
    EXPECT_NE(entries.find(entry), std::string::npos) << entries;
  EXPECT_EQ(outcome(run("read", R"({"root":"docs","path":"dots/vimrc"})")),
            R"({"path":"docs/dots/vimrc","size":7,"offset":0,"text":"set nu\n","truncated":false})");
  EXPECT_TRUE(run("list", R"({"root":"docs","path":"work"})").has_value());
}

// Whatever wrote them (a command the owner approved, or another program), an index that spells paths in
// a way git never writes and a git folder outside a .git folder are refused; a read through a linked
// folder, which git never follows, answers.
TEST_F(Insides, GitReadsPrintNoSettingsOrPrivateFileWhateverRepositoryGitFinds) {
  put("sub/pad.txt", "pad\n");
  std::filesystem::create_directory_symlink("dots", share_ / "alias");
  const std::string pad = blob_of("pad\n");
  const std::string pad_object = "objects/" + pad.substr(0, 2) + "/" + pad.substr(2);
  const std::string owners_index = parvisel::test::slurp(share_ / ".git/index");
  const std::string head = git(share_, {"rev-parse", "--short", "HEAD"}).substr(0, 7);
  const std::string odd_index =
      "the repository's index holds a path git itself never writes (such as ./x, a/../x, a//x or .git/x), so git "
      "does not run there";
  const std::string laid_out = "the repository's git folder lies outside any .git folder, so git does not run there";
  // A folder laid out as a git folder, as the agent's writes and saves can make one.
  const auto lay_out = [&](const std::string& folder, const std::string& config) {
    dir_.write("share/" + folder + "/HEAD", "ref: refs/heads/main\n");
    dir_.write("share/" + folder + "/config", "[core]\n\trepositoryformatversion = 0\n" + config);
    dir_.mkdir("share/" + folder + "/refs/heads");
    std::filesystem::create_directories(share_ / folder / pad_object.substr(0, 10));
    std::filesystem::copy_file(share_ / ".git" / pad_object, share_ / folder / pad_object);
  };
  const auto index_naming = [&](const std::string& path) {
    return [&, path] { dir_.write("share/.git/index", crafted_index({{path, pad}, {"sub/pad.txt", pad}})); };
  };

  struct Route {
    const char* name;
    std::function<void()> plant;
    std::vector<Json> calls;  // git_read calls in the shared folder
    std::string refusal;      // empty: the calls answer
  };
  const Json diff{{"action", "diff"}};
  const Json staged{{"action", "diff"}, {"staged", true}};
  const Json status{{"action", "status"}};
  const Route routes[] = {
      {"an index entry through a folder and back",
       index_naming("sub/../dots/parvisel.json"),
       {diff, staged, status},
       odd_index},
      {"an index entry from the current folder",
       index_naming("./dots/parvisel.json"),
       {diff, staged, status},
       odd_index},
      {"an index entry with a doubled slash", index_naming("dots//parvisel.json"), {diff, staged, status}, odd_index},
      {"an index entry inside .git", index_naming(".git/config"), {diff, staged, status}, odd_index},
      {"an index entry through a linked folder", index_naming("alias/parvisel.json"), {diff, staged, status}, ""},
      {"a folder laid out as a git folder whose index leaves its work tree",
       [&] {
         lay_out("evil", "\tbare = false\n\tworktree = wt\n");
         dir_.mkdir("share/evil/wt");
         dir_.write("share/evil/index", crafted_index({{"../../dots/parvisel.json", pad}}));
       },
       {Json{{"path", "evil"}, {"action", "diff"}}},
       kGitFolderText},
      {"a folder laid out as a git folder that borrows the owner's history",
       [&] {
         lay_out("borrow", "\tbare = false\n\tworktree = wt\n");
         dir_.mkdir("share/borrow/wt");
         dir_.write("share/borrow/objects/info/alternates", "../../.git/objects\n");
       },
       {Json{{"path", "borrow"}, {"action", "show"}, {"rev", head}}},
       kGitFolderText},
      {"a .git file that points to a folder the agent wrote",
       [&] {
         lay_out("store", "\tbare = false\n");
         dir_.write("share/store/index", crafted_index({{"../dots/parvisel.json", pad}}));
         dir_.write("share/linked/.git", "gitdir: ../store\n");
       },
       {Json{{"path", "linked"}, {"action", "diff"}}},
       laid_out},
  };
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    route.plant();
    for (Json call : route.calls) {
      call["root"] = "docs";
      const std::string said = outcome(tools::run(roots_, tools::parse("git_read", call)));
      EXPECT_FALSE(shows_a_secret(said)) << call.dump() << ": " << said;
      if (route.refusal.empty())
        EXPECT_TRUE(said.starts_with(R"({"repo":")")) << call.dump() << ": " << said;
      else
        EXPECT_EQ(said, "error: " + route.refusal) << call.dump();
    }
    dir_.write("share/.git/index", owners_index);
  }

  // The owner's own repository answers as before, leaving out the settings and .env.
  put("dots/vimrc", "set nu rnu\n");
  put(".env", "env-secret-52\n");
  auto answer = run("git_read", R"({"root":"docs","action":"diff"})");
  ASSERT_TRUE(answer.has_value()) << answer.error();
  const std::string output = (*answer)["output"].get<std::string>();
  EXPECT_NE(output.find("+set nu rnu\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("env-secret"), std::string::npos) << output;
}

// Another repository of the owner's (proj) names a backup folder in the share as its remote, not made
// yet. The agent's file tools make it, or a file in its place, send git on to the dotfiles' .git: a pull
// would bring their history into proj, where their settings and .env are not left out, and a push would
// write into it. git drops the slashes that end an address, then tries it with ".git" added to its text.
// The owner's own backup in that place answers, however the owner spells it.
TEST_F(Insides, ALocalRemoteThatSendsGitOnIsNeverRead) {
  const auto proj = repo("share/proj");
  put("proj/main.c", "int main;\n");
  git(proj, {"add", "--all"});
  git(proj, {"commit", "-q", "-m", "own history"});
  git(proj, {"remote", "add", "origin", "../backup.git"});
  git(proj, {"config", "branch.main.remote", "origin"});
  git(proj, {"config", "branch.main.merge", "refs/heads/main"});
  const std::string dotfiles = git(share_, {"rev-parse", "HEAD"}).substr(0, 40);
  const std::string dotfiles_refs = git(share_, {"for-each-ref"});
  const std::string sends_on =
      "the repository's own setting remote.origin.url names a folder that sends git on to another repository, so "
      "git does not run there";

  struct Route {
    const char* name;
    std::string remote;                                       // proj's remote, as the owner set it
    std::vector<std::pair<std::string, std::string>> writes;  // in this order, by the agent's write
  };
  const std::vector<std::pair<std::string, std::string>> another_history = {
      {"backup.git/commondir", "../.git\n"}, {"backup.git/HEAD", "ref: refs/heads/main\n"}};
  const Route routes[] = {
      {"a file in place of the folder", "../backup.git", {{"backup.git", "gitdir: .git\n"}}},
      {"a folder whose history is another's", "../backup.git", another_history},
      // Laid out last, once nothing more can be written there.
      {"a folder that borrows another's objects",
       "../backup.git",
       {{"backup.git/objects/info/alternates", "../../.git/objects\n"},
        {"backup.git/refs/heads/main", dotfiles + "\n"},
        {"backup.git/HEAD", "ref: refs/heads/main\n"}}},
      {"a name that ends in a slash", "../backup/", another_history},
      {"a file address that ends in a slash", "file://" + (share_ / "backup/").string(), another_history},
      {"a name that ends in a dot",
       "../backup/.",
       {{"backup/..git/commondir", "../../.git\n"}, {"backup/..git/HEAD", "ref: refs/heads/main\n"}}},
  };
  const Json pull{{"root", "docs"}, {"path", "proj"}, {"action", "pull"}};
  const Json push{{"root", "docs"}, {"path", "proj"}};
  for (const Route& route : routes) {
    SCOPED_TRACE(route.name);
    git(proj, {"remote", "set-url", "origin", route.remote});
    for (const auto& [path, content] : route.writes) {
      const Json call{{"root", "docs"}, {"path", path}, {"content", content}, {"create_dirs", true}};
      ASSERT_NE(change("write", call).find(R"("created":true)"), std::string::npos) << path;
    }
    for (const auto& [tool, call] : {std::pair{"git_change", pull}, std::pair{"git_push", push}}) {
      const std::string said = change(tool, call);
      EXPECT_NE(said.find(sends_on), std::string::npos) << tool << ": " << said;
    }
    EXPECT_EQ(git(proj, {"rev-list", "--all"}).find(dotfiles), std::string::npos);
    const std::string shown = outcome(
        run("git_read", R"({"root":"docs","path":"proj","action":"show","rev":"origin/main"})"));
    EXPECT_FALSE(shows_a_secret(shown)) << shown;
    EXPECT_EQ(git(share_, {"for-each-ref"}), dotfiles_refs);
    std::filesystem::remove_all(share_ / "backup.git");
    std::filesystem::remove_all(share_ / "backup");
    git(proj, {"update-ref", "-d", "refs/remotes/origin/main"});
  }
  git(proj, {"remote", "set-url", "origin", "../backup.git"});

  // The owner's backup, one commit ahead of proj: the pull fast-forwards, the push sends the next.
  git(share_, {"init", "-q", "--bare", "-b", "main", (share_ / "backup.git").string()});
  put("proj/main.c", "int main() {}\n");
  git(proj, {"commit", "-q", "-a", "-m", "ahead"});
  git(proj, {"push", "-q", "origin", "main"});
  git(proj, {"reset", "-q", "--hard", "HEAD~1"});
  EXPECT_NE(change("git_change", pull).find(R"("exit_code":0)"), std::string::npos);
  EXPECT_EQ(parvisel::test::slurp(proj / "main.c"), "int main() {}\n");
  put("proj/main.c", "int main() { return 0; }\n");
  const Json commit{{"root", "docs"}, {"path", "proj"}, {"message", "next"}};
  EXPECT_NE(change("git_change", commit).find(R"("exit_code":0)"), std::string::npos);
  EXPECT_NE(change("git_push", push).find(R"("exit_code":0)"), std::string::npos);
  EXPECT_EQ(git(share_ / "backup.git", {"rev-parse", "main"}), git(proj, {"rev-parse", "HEAD"}));
  // An ordinary clone beside proj, whose own settings name its remote inside the share.
  git(share_, {"clone", "-q", (share_ / "backup.git").string(), (share_ / "upstream").string()});
  for (const std::string remote :
       {std::string("../backup.git/"), std::string("../backup"), std::string("./../backup.git"),
        "file://" + (share_ / "backup.git/").string(), std::string("../upstream/")}) {
    git(proj, {"remote", "set-url", "origin", remote});
    EXPECT_NE(change("git_change", pull).find(R"("exit_code":0)"), std::string::npos) << remote;
  }
}
