#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "core/platform/names.hpp"
#include "core/policy/paths.hpp"
#include "core/util/fs.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::policy {
void PrintTo(const PathError& e, std::ostream* os) { *os << "PathError(" << e.text() << ")"; }
void PrintTo(const Resolved& r, std::ostream* os) { *os << r.path << " shown " << r.shown; }
}  // namespace parvisel::policy

namespace stdfs = std::filesystem;
using parvisel::Root;
using parvisel::policy::Parents;
using parvisel::policy::PathError;
using parvisel::policy::Resolution;
using parvisel::test::EnvGuard;
using parvisel::test::TempDir;

namespace {

class Resolve : public ::testing::Test {
 protected:
  TempDir t;
  EnvGuard settings{"PARVISEL_HOME", (t / "settings").string()};
  stdfs::path work = t.mkdir("work");
  std::vector<Root> roots{{"work", work.string(), "ask"}};

  Resolution read(std::string_view path) { return parvisel::policy::resolve(roots, "work", path); }
  Resolution write(std::string_view path, Parents parents = Parents::MustExist) {
    return parvisel::policy::resolve_target(roots, "work", path, parents);
  }
  void link(std::string_view name, const stdfs::path& to) { stdfs::create_symlink(to, work / name); }
  // The error, or none when the path resolved.
  static std::optional<PathError> err(const Resolution& r) {
    if (r) return std::nullopt;
    return r.error();
  }
};

}  // namespace

TEST_F(Resolve, PathShapesAreRefusedLeftToRight) {
  t.write("work/a/b", "x");
  struct Case {
    std::string path;
    std::optional<PathError> read, write;
  };
  const Case cases[] = {
      {"~/notes.txt", PathError::NotRelative, PathError::NotRelative},
      {"/etc/hosts", PathError::NotRelative, PathError::NotRelative},
      {"a/../a/b", PathError::Escapes, PathError::Escapes},
      {".ssh/../x", PathError::Private, PathError::Private},
      {"x/../.ssh", PathError::Escapes, PathError::Escapes},
      {std::string("a/b\0/../../x", 12), PathError::Escapes, PathError::Escapes},
      {"deep/id_rsa.pub", PathError::Private, PathError::Private},
      {".env.production", PathError::Private, PathError::Private},
      {"certs/cert.pem/", PathError::Private, PathError::Private},
      {"nope.txt", PathError::Missing, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(err(read(c.path)), c.read) << c.path;
    EXPECT_EQ(err(write(c.path)), c.write) << c.path;
  }
  // Names shorter than four bytes or differing in case are not private.
  EXPECT_EQ(err(write("env/key/.ab", Parents::MayBeMissing)), std::nullopt);
  EXPECT_EQ(err(parvisel::policy::resolve(roots, "Work", "a/b")), PathError::NoRoot);
  EXPECT_EQ(err(parvisel::policy::resolve_target(roots, "Work", "a/b", Parents::MustExist)), PathError::NoRoot);
}

TEST_F(Resolve, TheFolderItselfIsReadableButNeverAWriteTarget) {
  for (std::string p : {"", ".", "./.", ".//"}) {
    auto r = read(p);
    ASSERT_TRUE(r) << p;
    EXPECT_EQ(r->path, work);
    EXPECT_EQ(r->shown, "work");
    EXPECT_EQ(err(write(p)), PathError::Escapes) << p;
  }
  EXPECT_EQ(err(write("   ")), PathError::Escapes);
  EXPECT_EQ(err(write("\u00A0\u3000")), PathError::Escapes);
}

TEST_F(Resolve, ReadsGiveTheRealPathAndTheShownName) {
  t.write("work/notes/todo.md", "x");
  t.write("work/caf\xE9.txt", "x");
  auto r = read("notes//./todo.md");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, work / "notes/todo.md");
  EXPECT_EQ(r->shown, "work/notes/todo.md");

  // A name that is not UTF-8 is found by its bytes and shown lossily.
  r = read("caf\xE9.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, work / "caf\xE9.txt");
  EXPECT_EQ(r->shown, "work/caf\uFFFD.txt");

  // The configured path need not be canonical.
  std::vector<Root> indirect{{"w", (t / "work/notes/..").string(), "read"}};
  r = parvisel::policy::resolve(indirect, "w", "notes/todo.md");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, work / "notes/todo.md");
}

TEST_F(Resolve, LookAlikeSpacesAreForgivenOnlyWhenReading) {
  t.write("work/my notes/plan a.txt", "x");
  t.write("work/tab\u202Fle.csv", "x");

  auto r = read("my\u00A0notes/plan\u2007a.txt");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, work / "my notes/plan a.txt");
  EXPECT_EQ(r->shown, "work/my notes/plan a.txt");

  r = read("tab le.csv");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, work / "tab\u202Fle.csv");

  EXPECT_EQ(err(read("My notes/plan a.txt")), PathError::Missing);
  EXPECT_EQ(err(read("my notes/plan  a.txt")), PathError::Missing);

  auto w = write("my notes/plan\u00A0a.txt");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->path, work / "my notes/plan\u00A0a.txt");
  EXPECT_EQ(err(write("my\u00A0notes/plan a.txt")), PathError::Missing);
}

TEST_F(Resolve, LinksAreFollowedOnlyWhileTheyStayInsideAndPublic) {
  t.write("outside/secret.txt", "x");
  t.write("work/.aws/config", "x");
  t.write("work/server.key", "x");
  t.write("work/notes/todo.md", "x");
  link("out", t / "outside");
  link("out.txt", t / "outside/secret.txt");
  link("notes-aws", work / ".aws");
  link("plain", work / "server.key");
  link("dangling", work / "gone");
  link("alias.md", work / "notes/todo.md");
  link("up", work / "notes");

  EXPECT_EQ(err(read("out")), PathError::Escapes);
  EXPECT_EQ(err(read("out/secret.txt")), PathError::Escapes);
  EXPECT_EQ(err(read("out.txt")), PathError::Escapes);
  EXPECT_EQ(err(read("notes-aws/config")), PathError::Private);
  EXPECT_EQ(err(read("notes-aws")), PathError::Private);
  EXPECT_EQ(err(read("plain")), PathError::Private);
  EXPECT_EQ(err(read("dangling")), PathError::Missing);
  // Deeper down, and past a file, as at the top.
  stdfs::create_symlink(t / "outside", work / "notes/away");
  stdfs::create_symlink(work / ".aws", work / "notes/keys");
  EXPECT_EQ(err(read("notes/away/secret.txt")), PathError::Escapes);
  EXPECT_EQ(err(read("./notes//away")), PathError::Escapes);
  EXPECT_EQ(err(read("notes/keys/config")), PathError::Private);
  for (auto past : {"notes/todo.md/x", "notes/todo.md/./x"}) EXPECT_EQ(err(read(past)), PathError::Missing) << past;

  auto r = read("alias.md");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, work / "notes/todo.md");
  EXPECT_EQ(r->shown, "work/notes/todo.md");

  // Writes: a link to a folder inside is followed; anything else a link leads to is refused.
  auto w = write("up/new.md");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->path, work / "notes/new.md");
  EXPECT_EQ(w->shown, "work/notes/new.md");
  EXPECT_EQ(err(write("out/new.txt")), PathError::Escapes);
  EXPECT_EQ(err(write("alias.md/x")), PathError::Escapes);
  EXPECT_EQ(err(write("dangling/x")), PathError::Missing);
  EXPECT_EQ(err(write("notes-aws/new.txt")), PathError::Private);
  EXPECT_EQ(err(write("notes-aws/sub/new.txt", Parents::Create)), PathError::Private);
  EXPECT_FALSE(stdfs::exists(work / ".aws/sub"));
  EXPECT_EQ(err(write("dangling")), PathError::Symlink);
  EXPECT_EQ(err(write("alias.md")), PathError::Symlink);
}

TEST_F(Resolve, WriteTargetsAndMissingFolders) {
  t.mkdir("work/a");
  t.write("work/file.txt", "x");

  EXPECT_EQ(err(write("a/b/c.txt", Parents::MustExist)), PathError::Missing);

  auto preview = write("a/b/c.txt", Parents::MayBeMissing);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->path, work / "a/b/c.txt");
  EXPECT_EQ(preview->shown, "work/a/b/c.txt");
  EXPECT_FALSE(stdfs::exists(work / "a/b"));
  // Past a missing folder nothing more is looked at, not even a file in the way.
  EXPECT_TRUE(write("a/b/file.txt/c/d.txt", Parents::MayBeMissing));

  auto applied = write("a/b/c.txt", Parents::Create);
  ASSERT_TRUE(applied);
  EXPECT_EQ(applied->path, preview->path);
  EXPECT_EQ(applied->shown, preview->shown);
  EXPECT_TRUE(stdfs::is_directory(work / "a/b"));

  EXPECT_EQ(err(write("a")), PathError::Folder);
  EXPECT_EQ(err(write("file.txt/x.txt", Parents::Create)), PathError::Missing);
  auto existing = write("file.txt");
  ASSERT_TRUE(existing);
  EXPECT_EQ(existing->path, work / "file.txt");
}

TEST_F(Resolve, AFifoIsNeverOpened) {
  ASSERT_EQ(::mkfifo((work / "pipe").c_str(), 0600), 0);
  auto r = read("pipe");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->path, work / "pipe");
  EXPECT_EQ(err(read("pipe/x")), PathError::Missing);
  EXPECT_EQ(err(read("pipe\u00A0/x")), PathError::Missing);
  EXPECT_EQ(err(write("pipe/x", Parents::Create)), PathError::Missing);
}

TEST_F(Resolve, AMissingSharedFolderIsMissing) {
  std::vector<Root> gone{{"gone", (t / "gone").string(), "all"},
                         {"nul", std::string((work / "x").string() + std::string(1, '\0')), "all"}};
  for (auto name : {"gone", "nul"}) {
    EXPECT_EQ(err(parvisel::policy::resolve(gone, name, "")), PathError::Missing) << name;
    EXPECT_EQ(err(parvisel::policy::resolve_target(gone, name, "a.txt", Parents::Create)), PathError::Missing);
  }
}

TEST_F(Resolve, TheSettingsFolderIsPrivateWhereverItSits) {
  EnvGuard inside{"PARVISEL_HOME", (work / "settings").string()};
  t.write("work/settings/config.json", "{}");
  t.write("work/settings/cache/log.jsonl", "");
  link("cfg", work / "settings");

  for (auto p : {"settings", "settings/config.json", "settings/cache", "cfg/config.json", "cfg"})
    EXPECT_EQ(err(read(p)), PathError::Private) << p;
  EXPECT_EQ(err(write("settings/config.json")), PathError::Private);
  EXPECT_EQ(err(write("cfg/config.json")), PathError::Private);
  EXPECT_EQ(err(write("settings/new/x.txt", Parents::Create)), PathError::Private);
  EXPECT_FALSE(stdfs::exists(work / "settings/new"));

  // A settings folder not made yet is kept out too, and not created by a write.
  EnvGuard later{"PARVISEL_HOME", (work / "later/parvisel").string()};
  EXPECT_EQ(err(write("later/parvisel/config.json", Parents::Create)), PathError::Private);
  EXPECT_FALSE(stdfs::exists(work / "later/parvisel"));

  // A root inside the settings folder gives nothing at all.
  std::vector<Root> within{{"cache", (work / "settings/cache").string(), "all"}};
  EnvGuard back{"PARVISEL_HOME", (work / "settings").string()};
  EXPECT_EQ(err(parvisel::policy::resolve(within, "cache", "log.jsonl")), PathError::Private);
  EXPECT_EQ(err(parvisel::policy::resolve(within, "cache", "")), PathError::Private);
}

// An owner who keeps config.json with their dotfiles links it there: that file holds the account key
// and the shares, so a shared folder around it never opens a way to it; its neighbours stay shared.
TEST_F(Resolve, TheFileConfigJsonLinksToIsPrivateToo) {
  const auto kept = t.write("work/dotfiles/parvisel.json", "{}");
  t.write("work/dotfiles/vimrc", "set nu");
  stdfs::create_directories(t / "settings");
  stdfs::create_symlink(kept, t / "settings/config.json");
  link("cfg.json", kept);

  for (auto p : {"dotfiles/parvisel.json", "cfg.json"}) EXPECT_EQ(err(read(p)), PathError::Private) << p;
  EXPECT_EQ(err(write("dotfiles/parvisel.json")), PathError::Private);
  EXPECT_EQ(err(read("dotfiles/vimrc")), std::nullopt);
  EXPECT_EQ(err(write("dotfiles/vimrc")), std::nullopt);

  // A save writes the whole file beside it first, under a temporary name (one a killed save leaves there).
  const std::string temp = "dotfiles/" + parvisel::fs::temp_beside(kept).filename().string();
  const std::string other = "dotfiles/" + parvisel::fs::temp_beside(work / "dotfiles/vimrc").filename().string();
  t.write("work/" + temp, "{}");
  t.write("work/" + other, "set nu");
  EXPECT_EQ(err(read(temp)), PathError::Private);
  EXPECT_EQ(err(write(temp)), PathError::Private);
  EXPECT_EQ(err(read(other)), std::nullopt);
}

TEST_F(Resolve, OtherSpellingsOfPrivateNamesAreRefusedWhereNamesCompareFolded) {
  // This volume tells the spellings apart; where volumes do not, each one would open the private
  // folder itself, so there they are refused before anything is looked at.
  t.write("work/.ssh/config", "x");
  struct Case {
    std::string path;
    bool private_when_folded;
  };
  const Case cases[] = {
      {".SSH/config", true},          {".Ssh/authorized_keys", true},        {"deep/ID_ED25519", true},
      {"\u212Aeychains/login", true}, {".\uFF53\uFF53\uFF48/config", false}, {".\u0455sh/config", false},
  };
  for (bool folded : {false, true}) {
    parvisel::platform::FoldedNamesForTest answer(folded);
    for (const auto& c : cases) {
      const bool refused = folded && c.private_when_folded;
      EXPECT_EQ(err(read(c.path)), refused ? PathError::Private : PathError::Missing) << c.path << folded;
      EXPECT_EQ(err(write(c.path, Parents::MayBeMissing)),
                refused ? std::optional<PathError>(PathError::Private) : std::nullopt)
          << c.path << folded;
    }
  }
}

TEST_F(Resolve, TheSettingsFolderIsPrivateUnderAnySpellingWhereNamesCompareFolded) {
  EnvGuard inside{"PARVISEL_HOME", (work / "Caf\u00E9 Settings").string()};
  t.write("work/Caf\u00E9 Settings/config.json", "{}");
  // Here another folder; on a folding volume the same one, reached through another case and a
  // decomposed é.
  t.write("work/CAFE\u0301 SETTINGS/config.json", "{}");
  for (bool folded : {false, true}) {
    parvisel::platform::FoldedNamesForTest answer(folded);
    const auto expected = folded ? std::optional<PathError>(PathError::Private) : std::nullopt;
    EXPECT_EQ(err(read("CAFE\u0301 SETTINGS/config.json")), expected) << folded;
    EXPECT_EQ(err(write("CAFE\u0301 SETTINGS/config.json")), expected) << folded;
    EXPECT_EQ(err(write("cafe\u0301 settings/new/x.txt", Parents::MayBeMissing)), expected) << folded;
  }
  parvisel::platform::FoldedNamesForTest answer(true);
  EXPECT_EQ(err(write("caf\u00E9 settings/new/x.txt", Parents::Create)), PathError::Private);
  EXPECT_FALSE(stdfs::exists(work / "caf\u00E9 settings"));
}

// A repository's git folder (a .git, or a folder laid out as one: a bare repository, a separate git
// folder) holds every version ever committed of every file, private ones and the settings config.json
// links to included; only the git tools go in. Their names stay in listings.
TEST_F(Resolve, ARepositorysGitFolderIsReachedUnderNoSpelling) {
  const std::string kept = "that is inside a repository's git folder; use the git tools for the repository";
  const std::string link_kept = "that is a symbolic link; writes never follow links";
  const std::string folder = "that is a folder, not a file";
  const auto said = [](const Resolution& r) { return r ? std::string("resolved") : std::string(r.error().text()); };
  t.write("work/proj/.git/config", "[core]\n");
  t.write("work/proj/.git/objects/ab/cdef", "x");
  t.write("work/proj/README", "x");
  t.write("work/wt/.git", "gitdir: ../proj/.git/worktrees/wt\n");
  link("gitlink", work / "proj/.git");
  link("cfg", work / "proj/.git/config");
  // Laid out as git lays a git folder out: HEAD, objects and refs.
  for (const char* bare : {"backup.git", "store"}) {
    t.write(std::string("work/") + bare + "/HEAD", "ref: refs/heads/main\n");
    t.write(std::string("work/") + bare + "/config", "[core]\n");
    t.write(std::string("work/") + bare + "/objects/ab/cdef", "x");
    t.mkdir(std::string("work/") + bare + "/refs/heads");
  }
  link("objects", work / "store/objects");
  // A bare backup made with link refs once they are packed: HEAD a link to refs/heads/main, not there.
  t.write("work/packed.git/objects/ab/cdef", "x");
  t.write("work/packed.git/packed-refs", "x");
  t.mkdir("work/packed.git/refs/heads");
  stdfs::create_symlink("refs/heads/main", work / "packed.git/HEAD");
  // A worktree's git folder: HEAD, and the folder holding the rest named in commondir.
  t.write("work/wtdir/HEAD", "ref: refs/heads/wt\n");
  t.write("work/wtdir/commondir", "../backup.git\n");
  t.write("work/wtdir/index", "x");
  // objects and refs that git goes into as it asks: files anyone may run.
  for (const char* part : {"HEAD", "objects", "refs", "config"}) t.write(std::string("work/runnable/") + part, "x");
  for (const char* part : {"objects", "refs"}) stdfs::permissions(work / "runnable" / part, stdfs::perms::owner_all);
  // Not laid out: a HEAD alone, or objects and refs without one (until a HEAD is written there).
  t.write("work/notes/HEAD", "x");
  t.mkdir("work/half/objects");
  t.mkdir("work/half/refs");

  struct Case {
    std::string path;
    std::string read, write;
  };
  const Case cases[] = {
      {"proj/.git", kept, kept},
      {"proj/.git/config", kept, kept},
      {"./proj//.git/objects/ab", kept, kept},
      {"proj/.git/../README", kept, kept},
      {"wt/.git", kept, kept},
      {"gitlink", kept, link_kept},
      {"gitlink/config", kept, kept},
      {"cfg", kept, link_kept},
      // Look-alike spaces never lead into one.
      {"proj/.git\u00A0/config", "no such file or folder", "no such file or folder"},
      {"backup.git", kept, folder},
      {"backup.git/objects/ab/cdef", kept, kept},
      {"backup.git/config", kept, kept},
      {"backup.git/commondir", kept, kept},
      {"store/refs/heads", kept, kept},
      {"objects/ab/cdef", kept, kept},
      {"objects/info/alternates", kept, kept},
      {"packed.git/objects/ab/cdef", kept, kept},
      {"packed.git/packed-refs", kept, kept},
      {"wtdir/index", kept, kept},
      {"wtdir/HEAD", kept, kept},
      {"runnable/config", kept, kept},
      {"proj", "resolved", folder},
      {"proj/README", "resolved", "resolved"},
      {"wt", "resolved", folder},
      {"notes/HEAD", "resolved", "resolved"},
      {"half/commondir", "no such file or folder", "resolved"},
      {"half/HEAD", "no such file or folder", "resolved"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(said(read(c.path)), c.read) << c.path;
    EXPECT_EQ(said(write(c.path)), c.write) << c.path;
  }

  // Nothing named .git is ever written, nor a folder made in a git folder.
  EXPECT_EQ(said(write(".git", Parents::Create)), kept);
  EXPECT_EQ(said(write("sub/.git", Parents::MayBeMissing)), kept);
  EXPECT_EQ(said(write("gitlink/hooks/new/x", Parents::Create)), kept);
  EXPECT_EQ(said(write("store/hooks/new/x", Parents::Create)), kept);
  EXPECT_EQ(said(write("objects/info/x", Parents::Create)), kept);
  EXPECT_FALSE(stdfs::exists(work / "proj/.git/hooks"));
  EXPECT_FALSE(stdfs::exists(work / "store/hooks"));
  EXPECT_FALSE(stdfs::exists(work / "store/objects/info"));

  // A shared folder that is a git folder, or lies in one, gives nothing.
  std::vector<Root> inside{{"git", (work / "proj/.git").string(), "all"},
                           {"objects", (work / "proj/.git/objects").string(), "all"},
                           {"bare", (work / "backup.git").string(), "all"}};
  for (const auto& root : inside) {
    EXPECT_EQ(said(parvisel::policy::resolve(inside, root.name, "")), kept) << root.name;
    EXPECT_EQ(said(parvisel::policy::resolve_target(inside, root.name, "x", Parents::Create)), kept) << root.name;
  }
  EXPECT_FALSE(stdfs::exists(work / "proj/.git/x"));
  EXPECT_FALSE(stdfs::exists(work / "backup.git/x"));
}

TEST_F(Resolve, OtherSpellingsOfDotGitAreRefusedWhereNamesCompareFolded) {
  const std::string kept = "that is inside a repository's git folder; use the git tools for the repository";
  const auto said = [](const Resolution& r) { return r ? std::string("resolved") : std::string(r.error().text()); };
  t.write("work/proj/.git/config", "[core]\n");
  for (bool folded : {false, true}) {
    parvisel::platform::FoldedNamesForTest answer(folded);
    for (const char* p : {"proj/.GIT/config", "proj/.Git"}) {
      EXPECT_EQ(said(read(p)), folded ? kept : "no such file or folder") << p << folded;
      EXPECT_EQ(said(write(p, Parents::MayBeMissing)), folded ? kept : "resolved") << p << folded;
    }
  }
}
