/*
 * Checks plain substring replacement and the reading of a file that is about to be changed. A read
 * answers in three ways: an error message, success with an empty optional when nothing is at the
 * path, or success with the text. Each test that needs files makes its own temporary folder, so no
 * state is shared.
 */
#include "core/tools/change_text.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/support/temp_dir.hpp"

namespace tools = parvisel::tools;
using parvisel::test::TempDir;

TEST(ChangeText, ReplaceEveryReplacesFromTheStartWithoutOverlap) {
  struct Case {
    const char *text, *old, *replacement, *expected;
  };
  // Matches are taken left to right and inserted text is not searched again: "aaa" gives "b" plus
  // the leftover "a", and "abab" doubles once. An empty search string leaves the text as it is.
  const Case cases[] = {
      {"aaaa", "aa", "b", "bb"},  {"aaa", "aa", "b", "ba"},           {"x.y.z", ".", "::", "x::y::z"},
      {"none", "q", "r", "none"}, {"abab", "ab", "abab", "abababab"}, {"", "a", "b", ""},
      {"keep", "", "z", "keep"},
  };
  for (const auto& c : cases) EXPECT_EQ(tools::replace_every(c.text, c.old, c.replacement), c.expected) << c.text;
}

TEST(ChangeText, ReadForChangeGivesTextOrAbsence) {
  TempDir dir;
  auto text = tools::read_for_change(dir.write("notes.md", "héllo\n"));
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(text->value(), "héllo\n");

  auto missing = tools::read_for_change(dir / "nothing.txt");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());

  // The limit is inclusive: 2097152 bytes pass, one more is refused below.
  auto limit = tools::read_for_change(dir.write("limit.txt", std::string(tools::kChangeLimit, 'a')));
  ASSERT_TRUE(limit.has_value());
  EXPECT_EQ(limit->value().size(), 2097152u);
}

TEST(ChangeText, ReadForChangeRefusesWhatIsNotPlainText) {
  TempDir dir;
  dir.write("target.txt", "x");
  std::filesystem::create_symlink(dir / "target.txt", dir / "link.txt");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);  // must be refused, never waited on
  dir.mkdir("folder");
  dir.write("locked.txt", "secret");
  std::filesystem::permissions(dir / "locked.txt", std::filesystem::perms::none);
  // Root reads files whatever their mode, so the permission case holds only for other users.
  const bool root = ::geteuid() == 0;

  // The explicit length 3 keeps the NUL, where a bare literal would end at "a". The byte e9
  // followed by a newline is not valid UTF-8.
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {dir.write("big.txt", std::string(tools::kChangeLimit + 1, 'a')), "that file is too large to change here"},
      {dir.write("nul.txt", std::string("a\0b", 3)), "that file is not text; it is not changed here"},
      {dir.write("latin1.txt", "caf\xe9\n"), "that file is not text; it is not changed here"},
      {dir / "link.txt", "Too many levels of symbolic links (os error 40)"},
      {dir / "pipe", "that is not a file"},
      {dir / "folder", "Is a directory (os error 21)"},
      {dir / "target.txt/below", "Not a directory (os error 20)"},
  };
  for (const auto& [path, message] : cases) {
    auto r = tools::read_for_change(path);
    ASSERT_FALSE(r.has_value()) << path;
    EXPECT_EQ(r.error(), message) << path;
  }
  if (!root) {
    auto r = tools::read_for_change(dir / "locked.txt");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "Permission denied (os error 13)");
  }
}
