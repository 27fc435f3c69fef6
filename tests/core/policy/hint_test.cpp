/*
 * Checks the hint given when a path is missing from a shared folder: the folder is searched for
 * the last name in the path, and the text says where that name was found or that it is nowhere.
 * Each test lays out files in a temporary share, asks through the fixture and compares the whole
 * sentence with one built by found_text or nothing_text. Between them they fix what the search
 * skips, how deep and how long it goes and how many matches it names. The last test covers the
 * quoting of names in these texts.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/policy/hint.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace stdfs = std::filesystem;
using parvisel::Root;
using parvisel::policy::PathError;
using parvisel::test::EnvGuard;
using parvisel::test::TempDir;

namespace {

const std::string kMissing = "no such file or folder";

// Both arguments come already quoted, so at can hold several matches joined with " or ".
std::string found_text(const std::string& asked, const std::string& at) {
  return kMissing + " at " + asked + " in work, but it is at path " + at +
         " (paths are relative to the work folder, and commands run inside it, so a command that writes work/x "
         "makes path work/x). This is not the owner saying no.";
}

// Takes the last name only, quoted, not the whole path that was asked for.
std::string nothing_text(const std::string& wanted) {
  return kMissing + ": nothing named " + wanted + " anywhere in work";
}

// Members are built in declaration order, and t comes first because the others make their paths in
// it. The settings folder lies beside work, so it hides nothing in the share unless a test moves
// it.
class Explain : public ::testing::Test {
 protected:
  TempDir t;
  EnvGuard settings{"PARVISEL_HOME", (t / "settings").string()};
  stdfs::path work = t.mkdir("work");
  std::vector<Root> roots{{"work", work.string(), "ask"}};

  std::string missing(std::string_view path) {
    return parvisel::policy::explain(roots, "work", path, PathError::Missing);
  }
};

}  // namespace

TEST_F(Explain, OnlyAMissingFileOfANamedShareGetsAHint) {
  t.write("work/notes/todo.md", "x");
  EXPECT_EQ(parvisel::policy::explain(roots, "work", "todo.md", PathError::Private),
            "that is private and never shared");
  EXPECT_EQ(parvisel::policy::explain(roots, "work", "todo.md", PathError::Escapes),
            "that path leaves the shared folder");
  // Work is not a configured root, since names compare by case, so there is no folder to search
  // and the plain text stays.
  EXPECT_EQ(parvisel::policy::explain(roots, "Work", "todo.md", PathError::Missing), kMissing);
  // None of these ends in a name to look for, even the last, whose final part is a dot.
  for (auto p : {"", ".", "notes/..", "/", "notes/todo.md/."}) EXPECT_EQ(missing(p), kMissing) << p;
}

TEST_F(Explain, PointsToWhereTheFileIs) {
  t.write("work/notes/todo.md", "x");
  EXPECT_EQ(missing("work/notes/todo.md"), found_text("\"work/notes/todo.md\"", "\"notes/todo.md\""));
}

TEST_F(Explain, MatchesComeInWalkOrderAndAtMostThree) {
  // A folder's own files are matched before any folder below it is listed.
  t.write("work/a/x.md", "x");
  t.write("work/a/b/x.md", "x");
  EXPECT_EQ(missing("x.md"), found_text("\"x.md\"", "\"a/x.md\" or \"a/b/x.md\""));

  // Five files now match, in a, a/b, c, d and e.
  for (auto dir : {"c", "d", "e"}) t.write(std::string("work/") + dir + "/x.md", "x");
  std::string text = missing("x.md");
  size_t matches = 0;
  // Counts matches instead of comparing the text, as the order in which a directory lists c, d and
  // e is not fixed. The leading slash leaves out the asked name, which is quoted as "x.md" without
  // one.
  for (size_t at = text.find("/x.md\""); at != std::string::npos; at = text.find("/x.md\"", at + 1)) ++matches;
  EXPECT_EQ(matches, 3u) << text;
}

TEST_F(Explain, WhatTheSearchNeverFinds) {
  t.write("work/.ssh/todo.md", "x");
  t.write("work/.aws/deep/todo.md", "x");
  t.mkdir("work/notes/todo.md");
  t.write("outside/todo.md", "x");
  stdfs::create_symlink(t / "outside", work / "link");
  t.mkdir("work/links");
  stdfs::create_symlink(t / "outside/todo.md", work / "links/todo.md");
  // Folder 5 is five levels below the share, so it is seen in the listing of 4 but not listed
  // itself.
  t.write("work/1/2/3/4/5/todo.md", "x");
  t.write("work/secret.key", "x");
  // Nor does it go into a repository's .git, or name one, or into a folder laid out as a git folder.
  t.write("work/proj/.git/todo.md", "x");
  t.write("work/wt/.git", "gitdir: ../proj/.git/worktrees/wt\n");
  t.write("work/backup.git/HEAD", "ref: refs/heads/main\n");
  // An empty refs is needed: with HEAD and objects it makes the folder look like a git folder.
  t.mkdir("work/backup.git/refs");
  t.write("work/backup.git/objects/todo.md", "x");
  // Parvisel's own folder inside the shared one is passed over like a private one.
  EnvGuard inside{"PARVISEL_HOME", (work / "own").string()};
  t.write("work/own/todo.md", "x");
  EXPECT_EQ(missing("todo.md"), nothing_text("\"todo.md\""));
  // This file lies at the top of the share, but its name is private, so the answer is the same as
  // if it did not exist.
  EXPECT_EQ(missing("secret.key"), nothing_text("\"secret.key\""));
  EXPECT_EQ(missing(".git"), nothing_text("\".git\""));

  // Four levels below the shared folder are still listed.
  t.write("work/1/2/3/4/deep.md", "x");
  EXPECT_EQ(missing("deep.md"), found_text("\"deep.md\"", "\"1/2/3/4/deep.md\""));
}

TEST_F(Explain, LookAlikeSpacesAreCleanedOnBothSides) {
  t.write("work/docs/my plan.md", "x");
  // The no-break space matches the plain one on disk, yet the text repeats the path as it was
  // asked; the text for no match, below, shows the cleaned name.
  EXPECT_EQ(missing("my\u00A0plan.md"), found_text("\"my\u00A0plan.md\"", "\"docs/my plan.md\""));
  EXPECT_EQ(missing("other\u202Fplan.md"), nothing_text("\"other plan.md\""));
}

TEST_F(Explain, TheWalkStopsAfterFiveThousandEntries) {
  t.write("work/sub/wanted.md", "x");
  for (int i = 0; i < 4000; ++i) t.write("work/f" + std::to_string(i), "");
  // 4000 files and sub stay under the limit, so sub is still reached.
  EXPECT_EQ(missing("wanted.md"), found_text("\"wanted.md\"", "\"sub/wanted.md\""));
  // 5000 files and the folder: the walk ends at the 5001st entry, before sub is ever listed.
  for (int i = 4000; i < 5000; ++i) t.write("work/f" + std::to_string(i), "");
  EXPECT_EQ(missing("wanted.md"), nothing_text("\"wanted.md\""));
}

TEST(Quoted, EscapesWhatDoesNotPrint) {
  using parvisel::policy::quoted_form;
  EXPECT_EQ(quoted_form("plain caf\u00E9 \u6587"), "\"plain caf\u00E9 \u6587\"");
  // The length is given because the text holds a NUL, at which a plain C string would end.
  EXPECT_EQ(quoted_form(std::string("a\"b\\c\td\re\nf\0g", 13)), "\"a\\\"b\\\\c\\td\\re\\nf\\0g\"");
  EXPECT_EQ(quoted_form("\x01\x7f\u200b\u2028\uE000"), "\"\\u{1}\\u{7f}\\u{200b}\\u{2028}\\u{e000}\"");
  // A byte that is not UTF-8 turns into the replacement character, which is printed as it is, not
  // escaped.
  EXPECT_EQ(quoted_form("bad\xff"), "\"bad\uFFFD\"");
}
