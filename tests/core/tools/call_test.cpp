/*
 * Checks how a tool call is read from JSON and put into words, without touching any file. parse()
 * turns a tool name and its arguments into a call, place() joins a share and a path for display,
 * and describe() makes one line from the parsed call. The describe tests run both stages, so their
 * expected texts also depend on how parse() treats missing or odd arguments. The last test covers
 * the size bounds, where long places are shortened without losing the share or the file name.
 */
#include "core/tools/call.hpp"

#include <gtest/gtest.h>

#include "core/util/text.hpp"

namespace tools = parvisel::tools;
using parvisel::Json;

// A value of the wrong type counts as missing and raises no error, and it does not spoil its
// neighbours: a numeric root still leaves the path readable.
TEST(ToolCall, ParseTakesRootAndPathOnlyAsStrings) {
  const Json not_object = Json::array({"root", "docs"});
  auto call = tools::parse("read", not_object);
  EXPECT_FALSE(call.root);
  EXPECT_EQ(call.path, "");
  // Looking up an argument by name in something that is not an object gives null and does not
  // throw.
  EXPECT_EQ(call.arg("root"), nullptr);

  const Json numeric_root = {{"root", 7}, {"path", "a/b"}};
  call = tools::parse("read", numeric_root);
  EXPECT_FALSE(call.root);
  EXPECT_EQ(call.path, "a/b");

  const Json empty_root = {{"root", ""}, {"path", 3}};
  call = tools::parse("list", empty_root);
  // An empty root is still a given root, unlike a missing one, so callers have to test for both.
  ASSERT_TRUE(call.root);
  EXPECT_EQ(*call.root, "");
  EXPECT_EQ(call.path, "");
  EXPECT_EQ(call.tool, "list");
}

// The order of the two steps shows in the cases: "/./a" starts with a slash, so no "./" is dropped
// and only the slash goes, leaving "./a"; ".//x" loses "./" first and then the slash. Slashes
// inside the path stay doubled, and an empty rest gives the share's name with no slash after it.
TEST(ToolCall, PlaceDropsLeadingDotSlashesThenOuterSlashes) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "docs"},           {"./", "docs"},       {"///", "docs"},
      {"./a/b/", "docs/a/b"}, {"/./a", "docs/./a"}, {"././a", "docs/a"},
      {"a//b", "docs/a//b"},  {".//x", "docs/x"},   {"notes/plan.md", "docs/notes/plan.md"},
  };
  for (const auto& [path, shown] : cases) EXPECT_EQ(tools::place("docs", path), shown) << path;
}

TEST(ToolCall, DescribeNamesWhatTheCallWouldDo) {
  const std::string long_command(200, 'x');
  std::string wide_command;
  // Each é takes two bytes, so the 170 make 340 bytes and the expected cut at 320 bytes is 160
  // characters. The limit counts characters, and none is split.
  for (int i = 0; i < 170; ++i) wide_command += "é";
  // Without a share, read and write fall back to the bare tool name, while run and the git tools
  // put "?" in its place. A run is placed by cwd and ignores path. The purpose is matched exactly,
  // so "Look" is described as a copy. A git_change whose action is missing or unknown reads as a
  // commit, with its message cut at 80 characters and its spaces kept.
  const std::pair<Json, std::pair<const char*, std::string>> cases[] = {
      {{{"root", "docs"}, {"path", "./notes/plan.md"}}, {"edit", "edit docs/notes/plan.md"}},
      {{{"path", "x"}}, {"write", "write"}},
      {{{"path", "x"}}, {"read", "read"}},
      {{{"root", "docs"}, {"path", "x"}}, {"read", "read docs/x"}},
      {Json::object(), {"list", "list your shared folders"}},
      {{{"root", "docs"}}, {"list", "list docs"}},
      {{{"root", "w"}, {"command", "ls -la"}, {"cwd", "src/"}, {"path", "ignored"}}, {"run", "run `ls -la` in w/src"}},
      {{{"command", long_command}}, {"run", "run `" + long_command.substr(0, 160) + "` in ?"}},
      {{{"root", "w"}, {"command", wide_command}}, {"run", "run `" + wide_command.substr(0, 320) + "` in w"}},
      {{{"root", "w"}, {"path", "p.zip"}}, {"save", "save w/p.zip from the cloud"}},
      {{{"root", "w"}, {"path", "a.png"}, {"purpose", "look"}}, {"fetch", "look at w/a.png"}},
      {{{"root", "w"}, {"path", "a.png"}, {"purpose", "Look"}}, {"fetch", "copy w/a.png to the cloud"}},
      {{{"root", "w"}, {"action", ""}}, {"git_read", "see git status in w"}},
      {{{"root", "w"}, {"action", "log"}, {"path", "sub"}}, {"git_read", "see git log in w/sub"}},
      {{{"path", "r"}}, {"git_push", "push ?/r to its remote"}},
      {{{"root", "w"}, {"action", "pull"}, {"message", "m"}}, {"git_change", "pull w from its remote"}},
      {{{"root", "w"}, {"action", "rebase"}, {"message", "  fix it "}}, {"git_change", "commit in w: «  fix it »"}},
      {{{"root", "w"}, {"message", std::string(100, 'm')}},
       {"git_change", "commit in w: «" + std::string(80, 'm') + "»"}},
      {{{"root", "w"}, {"path", "x"}}, {"mystery", "mystery w/x"}},
      {{{"path", "x"}}, {"mystery", "mystery"}},
  };
  for (const auto& [args, expected] : cases) {
    const auto& [tool, text] = expected;
    EXPECT_EQ(tools::describe(tools::parse(tool, args)), text) << tool << " " << args.dump();
  }
}

// A place is named whole up to the longest path a file can be reached by; past that its share and its file's
// own name stay whole and the middle of its folders is left out, saying how much.
TEST(ToolCall, DescribeNamesALongPlaceWholeOrCutInTheMiddle) {
  std::string folders;
  // Each folder is 16 bytes with its slash, so the loop stops after 243 of them, at 3888 bytes,
  // and the whole place is still shown.
  for (int i = 1; folders.size() < 3880; ++i) folders += "dir" + std::to_string(1000 + i) + "-segment/";
  const Json fits = {{"root", "docs"}, {"path", folders + "short.txt"}};
  EXPECT_EQ(tools::describe(tools::parse("write", fits)), "write docs/" + folders + "short.txt");

  std::string deep;
  while (deep.size() < 20000) deep += "folder-of-the-agent/";
  const std::string name(200, 'n');
  const Json cut = {{"root", "docs"}, {"path", "./" + deep + name}};
  const std::string shown = tools::describe(tools::parse("edit", cut));
  // The bound applies to the place, while the text also holds the tool's word, hence the slack.
  EXPECT_LE(shown.size(), tools::kPlaceShownMax + 64);
  EXPECT_TRUE(shown.starts_with("edit docs/folder-of-the-agent/")) << shown.substr(0, 40);
  ASSERT_TRUE(shown.ends_with(" more bytes not shown)/" + name)) << shown.substr(shown.size() - 300);
  // Folders kept whole, then the count of the bytes left out.
  const std::size_t note = shown.rfind("\u2026 (");
  ASSERT_NE(note, std::string::npos);
  EXPECT_TRUE(shown.substr(0, note).ends_with("folder-of-the-agent/"));
  // Counts the folder bytes shown before the note, including their last slash.
  const std::size_t kept = note - std::string("edit docs/").size();
  // The slash that ends the folders is printed again after the bracket, so it is not counted as
  // left out. If 100 of the 20-byte folders stayed, kept would be 2000 and the note would say
  // 20000 - 1 - 2000 = 17999. The leading "./" is dropped beforehand and never counted.
  EXPECT_EQ(shown.substr(note), "\u2026 (" + std::to_string(deep.size() - 1 - kept) + " more bytes not shown)/" + name);

  // The bound is of the place as it shows: folders of characters shown as escapes several times their size
  // are cut in the middle too, the name whole after them; a few escapes that fit leave it whole.
  for (const std::string invisible : {std::string("\u200B"), std::string("\x01")}) {
    // Fills a folder name to 255 bytes: 85 copies of the three-byte U+200B, or 255 of the one-byte
    // control character.
    std::string folder;
    while (folder.size() < 255) folder += invisible;
    std::string path;
    // Fifteen such folders make 3840 bytes, fewer than the 3888 shown whole above, so only their
    // size once escaped can cause the cut.
    for (int i = 0; i < 15; ++i) path += folder + "/";
    const Json deep_args = {{"root", "docs"}, {"path", path + "a.sh"}};
    const std::string said = tools::describe(tools::parse("write", deep_args));
    // describe() returns the characters unescaped, so the test escapes them itself to measure what
    // a reader would see.
    const std::string escaped = parvisel::text::escape_invisible(said).text;
    EXPECT_LE(escaped.size(), tools::kPlaceShownMax + 64) << escaped.size();
    EXPECT_TRUE(said.ends_with(" more bytes not shown)/a.sh")) << escaped.substr(escaped.size() - 100);
    const std::string few = folder + "/" + folder + "/a.sh";
    const Json few_args = {{"root", "docs"}, {"path", few}};
    EXPECT_EQ(tools::describe(tools::parse("write", few_args)), "write docs/" + few);
  }

  // A share or a name longer than any name is bounded as one.
  const std::string wide(5000, 'w');
  // There are no folders here to leave out, so the long part itself is shortened. The expected
  // text comes from shown_name() too, so the test holds whatever length that function allows.
  const Json wide_share = {{"root", wide}, {"path", "a.txt"}};
  EXPECT_EQ(tools::describe(tools::parse("read", wide_share)), "read " + parvisel::text::shown_name(wide) + "/a.txt");
  const Json wide_name = {{"root", "docs"}, {"path", wide}};
  EXPECT_EQ(tools::describe(tools::parse("read", wide_name)), "read docs/" + parvisel::text::shown_name(wide));
}
