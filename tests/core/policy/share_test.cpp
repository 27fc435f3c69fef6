/*
 * Runs the sharing rules against real folders in a temporary directory: which folders are refused,
 * how names are chosen and how a grant is merged into the stored settings. The fixture points HOME
 * and PARVISEL_HOME into that directory, so "home" and "settings" in the checks are throwaway
 * folders. Later tests build on the rules of the earlier ones, going from a plain share to a
 * granted one that picks its own name, then to a grant judged against a second view, and last to a
 * failed read of the settings.
 */
#include "core/policy/share.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/util/fs.hpp"
#include "core/util/syserr.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/read_fault/read_fault.hpp"
#include "tests/support/temp_dir.hpp"

namespace config = parvisel::config;
namespace fs = parvisel::fs;
namespace stdfs = std::filesystem;
using parvisel::Config;
using parvisel::Root;
using parvisel::test::EnvGuard;
using parvisel::test::ReadFault;
using parvisel::test::TempDir;

namespace {

// Member order matters: home is made inside t and home_env takes its path, so t must be declared
// first. Destruction runs in reverse, so both guards go before the folder does.
class Share : public ::testing::Test {
 protected:
  TempDir t;
  stdfs::path home = t.mkdir("home");
  EnvGuard home_env{"HOME", home.string()};
  // Only the path is set here. The folder appears once a test makes it or saves a config.
  EnvGuard settings{"PARVISEL_HOME", (t / "settings").string()};
  Config cfg = with_roots({{"keep", "/somewhere", "all"}});

  static Config with_roots(std::vector<Root> roots) {
    Config c;
    c.roots = std::move(roots);
    return c;
  }
};

}  // namespace

TEST_F(Share, ChecksComeInOrderAndRefusalsChangeNothing) {
  const stdfs::path dir = t.mkdir("home/proj");
  const std::string file = t.write("home/notes.txt", "x").string();
  t.mkdir("home/.ssh/keys");
  t.mkdir("settings/cache");
  // In UTF-8 the byte 0xE9 opens a three-byte sequence, and nothing follows it here, so this name
  // is not valid UTF-8.
  t.mkdir("caf\xE9");
  t.mkdir("home/proj/.git/hooks");
  // HEAD, objects and refs give this folder the layout of a bare repository, though it is not
  // named .git. It must be refused just as a .git folder is.
  t.write("home/dots.git/HEAD", "ref: refs/heads/main\n");
  t.mkdir("home/dots.git/objects");
  t.mkdir("home/dots.git/refs/heads");
  stdfs::create_symlink(home, t / "home-link");
  struct Case {
    std::string name, path;
    config::StoredMode mode;
    std::string refusal;
  };
  const std::string bad_name = "a share name is letters, digits, dot, dash or underscore (40 at most)";
  // One text covers three positions: the settings folder itself, a folder inside it, and the
  // folder above it, whose share would take the settings along.
  const std::string own = "that folder holds Parvisel's own settings and is never shared";
  const std::string git_folder =
      "that folder is a repository's git folder or inside one; share the repository's own folder instead";
  // Built from a counted string because a literal would end at the NUL. Code that cut the path
  // there would see proj, which exists and may be shared; the refusal has to carry the full
  // string.
  const std::string nul_path = dir.string() + std::string(1, '\0') + "x";
  // The first row has both a bad name and a missing folder and expects the complaint about the
  // name, which fixes the order of those checks. 41 letters is one past the limit, while
  // "Projects.v2_old-1" uses every permitted kind of character, so its refusal can only concern
  // the folder.
  const Case cases[] = {
      {"my share", "/Volumes/Data/Nope", "ask", bad_name},
      {"", dir.string(), "ask", bad_name},
      {std::string(41, 'a'), dir.string(), "ask", bad_name},
      {"caf\u00E9", dir.string(), "ask", bad_name},
      {"Projects.v2_old-1", "/Volumes/Data/Nope", "ask", "/Volumes/Data/Nope does not exist"},
      {"p", nul_path, "ask", nul_path + " does not exist"},
      {"p", file, "ask", "share a folder, not a file"},
      {"p", "/", "all", "refusing to share the whole disk"},
      {"p", home.string(), "read", "refusing to share your whole home folder; share a project folder instead"},
      {"p", (t / "home-link").string(), "read",
       "refusing to share your whole home folder; share a project folder instead"},
      {"p", (t / "home/.ssh/keys").string(), "read", "that folder is private and never shared"},
      {"p", (dir / ".git").string(), "ask", git_folder},
      {"p", (dir / ".git/hooks").string(), "ask", git_folder},
      {"p", (t / "home/dots.git").string(), "ask", git_folder},
      {"p", (t / "home/dots.git/refs/heads").string(), "ask", git_folder},
      {"p", (t / "settings").string(), "read", own},
      {"p", (t / "settings/cache").string(), "read", own},
      {"p", t.path().string(), "read", own},
      {"p", (t / "caf\xE9").string(), "read", "that folder's path is not valid UTF-8; rename it to share it"},
  };
  for (const auto& c : cases) {
    // Each row works on a fresh copy, so a refusal that still altered the config shows up in the
    // comparison below and cannot spill into the next row.
    Config copy = cfg;
    auto r = config::share(copy, c.name, c.path, c.mode.get());
    ASSERT_FALSE(r) << c.name << " " << c.path;
    EXPECT_EQ(r.error(), c.refusal) << c.name << " " << c.path;
    EXPECT_EQ(copy, cfg);
  }
}

// The path goes in through a symlink with "./" and a trailing slash: a-link/./proj/ must be stored
// as home/a/proj, or later comparisons of folders would miss it.
TEST_F(Share, StoresTheCanonicalPathAndReplacesBySameName) {
  t.mkdir("home/a/proj");
  t.mkdir("home/b");
  stdfs::create_symlink(home / "a", t / "a-link");

  auto r = config::share(cfg, "Projects.v2_old-1", (t / "a-link/./proj/").string(), config::Mode::Careful);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, home / "a/proj");
  // Forty characters is the longest name allowed, the counterpart of the 41 refused above.
  r = config::share(cfg, std::string(40, 'x'), (home / "b").string(), config::Mode::Read);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(cfg.roots, (std::vector<Root>{{"keep", "/somewhere", "all"},
                                          {"Projects.v2_old-1", (home / "a/proj").string(), "careful"},
                                          {std::string(40, 'x'), (home / "b").string(), "read"}}));

  // The name moves to the end with its new folder; the same folder may have a second name.
  ASSERT_TRUE(config::share(cfg, "keep", (home / "b").string(), config::Mode::Ask));
  EXPECT_EQ(cfg.roots, (std::vector<Root>{{"Projects.v2_old-1", (home / "a/proj").string(), "careful"},
                                          {std::string(40, 'x'), (home / "b").string(), "read"},
                                          {"keep", (home / "b").string(), "ask"}}));
}

// nullopt means no objection. A missing folder gets none here, since config::share reports that
// case with its own "does not exist".
TEST_F(Share, RefusalNamesNothingForAMissingFolderAndFindsTheDefaultSettingsPlace) {
  EXPECT_EQ(parvisel::policy::share_refusal(t / "nope"), std::nullopt);
  EXPECT_EQ(parvisel::policy::share_refusal(t.mkdir("home/work")), std::nullopt);
  // Without PARVISEL_HOME the settings live under the home folder, even before they are first saved.
  EnvGuard no_override{"PARVISEL_HOME", std::nullopt};
  // A value left over from the machine running the test could move the default settings place out
  // of the temporary home.
  EnvGuard no_xdg{"XDG_CONFIG_HOME", std::nullopt};
  const stdfs::path above = config::dir().parent_path();
  // If the settings sat directly in home, the folder above would be home itself, and the refusal
  // below would be about sharing home.
  ASSERT_TRUE(fs::is_within(above, home) && above != home) << above;
  stdfs::create_directories(above);
  EXPECT_EQ(parvisel::policy::share_refusal(above), "that folder holds Parvisel's own settings and is never shared");
  EXPECT_EQ(parvisel::policy::share_refusal(home / "work"), std::nullopt);
}

TEST(ShareNameFor, ProposesAnUnusedName) {
  struct Case {
    std::string folder, name;
  };
  // Characters are replaced one by one: é and the space give the two dashes of "caf--menu", and a
  // lowercased İ is an i plus a combining dot, hence "i-stanbul". Outer dashes are trimmed before
  // the cut to 34, so 33 letters and " b" keep their final dash. The cut leaves six characters for
  // a suffix within the limit of 40.
  const Case cases[] = {
      {"/x/My Project", "my-project"},
      {"/x/--Notes--", "notes"},
      {"/x/Caf\u00E9 Menu", "caf--menu"},
      {"/x/$%&", "folder"},
      {"/", "folder"},
      {"", "folder"},
      {"/x/Docs/..", "folder"},
      {"/x/Docs//./", "docs"},
      {"/x/caf\xE9", "caf"},
      {"/x/\u0130stanbul", "i-stanbul"},
      {"/x/" + std::string(50, 'A'), std::string(34, 'a')},
      {"/x/" + std::string(33, 'a') + " b", std::string(33, 'a') + "-"},
      {"/x/Handed", "handed-2"},  // kept for the handed files even while that folder is not shared
  };
  const Config none;
  for (const auto& c : cases) EXPECT_EQ(config::share_name_for(none, c.folder), c.name) << c.folder;

  Config taken;
  // The suffix counts up from 2 to the first free name: my-project and my-project-2 are taken, so
  // 3 is next.
  taken.roots = {{"my-project", "/a", "read"}, {"my-project-2", "/b", "read"}, {"folder", "/c", "read"}};
  EXPECT_EQ(config::share_name_for(taken, "/y/My Project"), "my-project-3");
  EXPECT_EQ(config::share_name_for(taken, "/"), "folder-2");
  EXPECT_EQ(Root().mode, config::Mode::Read);
}

TEST_F(Share, GrantedShareChoosesAFreeNameAndSaves) {
  const stdfs::path first = t.mkdir("home/a/proj");
  const stdfs::path second = t.mkdir("home/b/proj");
  // Passed as the view in every call. It knows no shares, so "proj-2" below can only come from
  // what the first call wrote to the file.
  const Config none;
  std::string name;
  auto grant = config::store_granted_share(name, first, config::Mode::Ask, none);
  ASSERT_TRUE(grant.saved) << grant.saved.error();
  EXPECT_EQ(grant.refusal, std::nullopt);
  EXPECT_EQ(name, "proj");

  // The name goes in and comes out. Empty asks for one to be chosen, and the first call left
  // "proj" in it.
  name.clear();
  grant = config::store_granted_share(name, second, config::Mode::All, none);
  ASSERT_TRUE(grant.saved) << grant.saved.error();
  EXPECT_EQ(grant.refusal, std::nullopt);
  EXPECT_EQ(name, "proj-2");
  EXPECT_EQ(Config::load().roots,
            (std::vector<Root>{{"proj", first.string(), "ask"}, {"proj-2", second.string(), "all"}}));

  name = "mine";
  // A refusal is reported apart from saving: saved holds even though nothing was added, so a
  // caller has to look at both.
  grant = config::store_granted_share(name, home, config::Mode::Read, none);
  EXPECT_TRUE(grant.saved);
  EXPECT_EQ(grant.refusal, "refusing to share your whole home folder; share a project folder instead");
  EXPECT_EQ(name, "mine");
  EXPECT_EQ(Config::load().roots.size(), 2u);
}

// The owner's view (the window's copy, with the choices the file has not taken yet) names the share; its
// floor is the mode the share has in the view and the file both: the view may keep a lowering the file
// refused, the file one made from outside the window.
TEST_F(Share, AGrantGoesByTheOwnersViewOfTheShares) {
  const stdfs::path proj = t.mkdir("home/proj");
  const stdfs::path other = t.mkdir("home/other");
  struct Case {
    const char* name;
    std::vector<Root> file;
    std::vector<Root> view;
    stdfs::path folder;
    config::Mode asked;
    const char* chosen;
    // The lower of the file's and the view's mode is the floor, and the result is the higher of
    // floor and asked. File all, view read, asked careful gives careful; all in both, asked read,
    // stays all.
    config::Mode stored;
  };
  const std::vector<Root> proj_all = {{"proj", proj.string(), "all"}};
  // The view's name for a folder wins unless the file uses it for a different folder. Otherwise a
  // new name is made that is free in both, as "proj-2" and "other-2" show.
  const std::vector<Case> cases = {
      {"a lowering the file refused",
       proj_all,
       {{"proj", proj.string(), "read"}},
       proj,
       config::Mode::Careful,
       "proj",
       config::Mode::Careful},
      {"a lowering made from outside",
       {{"proj", proj.string(), "read"}},
       proj_all,
       proj,
       config::Mode::Ask,
       "proj",
       config::Mode::Ask},
      {"the owner's higher mode stays", proj_all, proj_all, proj, config::Mode::Read, "proj", config::Mode::All},
      {"a folder the owner unshared gets a name of its own",
       proj_all,
       {},
       proj,
       config::Mode::Read,
       "proj-2",
       config::Mode::Read},
      {"a folder the owner shares under another name keeps it",
       {},
       {{"mine", other.string(), "ask"}},
       other,
       config::Mode::Read,
       "mine",
       config::Mode::Read},
      {"a name the file gives another folder is not taken",
       proj_all,
       {{"proj", other.string(), "ask"}},
       other,
       config::Mode::Read,
       "other",
       config::Mode::Read},
      {"a new name is free in the view too",
       {},
       {{"other", proj.string(), "ask"}},
       other,
       config::Mode::Read,
       "other-2",
       config::Mode::Read},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Config file;
    file.roots = c.file;
    Config view;
    view.roots = c.view;
    std::string name;
    ASSERT_TRUE(config::grant_share(file, name, c.folder, c.asked, view));
    EXPECT_EQ(name, c.chosen);
    const auto it = std::ranges::find(file.roots, name, &Root::name);
    ASSERT_NE(it, file.roots.end());
    EXPECT_EQ(it->mode.get(), c.stored);
    EXPECT_TRUE(fs::same_path(it->path, c.folder));
  }
}

// One read error must not put the defaults and the new share in place of the owner's file.
TEST_F(Share, AGrantWhoseReadOfTheFileFailsChangesNothing) {
  Config owners = with_roots({{"keep", t.mkdir("home/kept").string(), "all"}});
  // A key that is not the default makes a file rewritten from defaults differ from the saved one.
  owners.key = "owner-key";
  ASSERT_TRUE(owners.save());
  const stdfs::path file = t / "settings/config.json";
  const std::string before = parvisel::test::slurp(file);
  std::string name;
  {
    // The block ends the fault before the file is read again below.
    ReadFault fault(file);
    const auto grant = config::store_granted_share(name, t.mkdir("home/proj"), config::Mode::Ask, Config{});
    EXPECT_EQ(fault.left(), 0);
    ASSERT_FALSE(grant.saved);
    EXPECT_EQ(grant.saved.error(), "config.json cannot be read: " + parvisel::os_error_text(EIO));
  }
  EXPECT_EQ(parvisel::test::slurp(file), before);
  // The one entry is config.json itself, so no backup or temporary file may stay beside it.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(t / "settings"), stdfs::directory_iterator()), 1)
      << "nothing is set aside";
}
