/*
 * Checks what Session::decide answers when tool and mode arrive as words, including the wording
 * the owner or caller reads. The table test builds a fresh session for each row from a paused flag
 * and a set of grants, asks once and compares the verdict. The second test keeps one session
 * across several calls, to show how far a grant reaches and that pausing does not remove it.
 */
#include "core/policy/decide.hpp"

#include <gtest/gtest.h>

namespace parvisel::policy {
// GoogleTest finds this by argument-dependent lookup, so it has to sit in Verdict's own namespace;
// without it a failed comparison would not show the kind and text in this form.
void PrintTo(const Verdict& v, std::ostream* os) {
  // Indexed by v.kind, so the order must follow the enum's values.
  static const char* kinds[] = {"Allow", "Refuse", "Ask"};
  *os << kinds[v.kind] << "(" << v.text << ")";
}
}  // namespace parvisel::policy

using parvisel::policy::Session;
using parvisel::policy::Verdict;

namespace {

// Names docs twice, so it fits only rows whose folder is docs.
const std::string kReadOnlyDocs =
    "docs is shared read only; the owner can change that in Parvisel's Settings (or with parvisel share docs "
    "<folder> --mode ask)";

// What a row's session has been granted; {} grants nothing. Rows use designated initializers,
// which must follow declaration order, so command has to stay before command_tool.
struct Grants {
  bool reads = false;
  bool edits = false;
  const char* command = nullptr;  // granted in "docs"
  const char* command_tool = "run";  // the tool the command was granted for
};

// Grants for reads and edits are stored by folder alone, while a command grant is the triple of
// tool, folder and exact text. A null command adds no triple.
Session session_with(bool paused, Grants g) {
  Session s;
  s.paused = paused;
  if (g.reads) s.reads.insert("docs");
  if (g.edits) s.edits.insert("docs");
  if (g.command) s.commands.insert({g.command_tool, "docs", g.command});
  return s;
}

}  // namespace

// The rows also pin which rule wins when several apply. Pause beats everything, even a listing or
// a granted read. A read only mode refuses before the tool is recognised: delete in read mode gets
// the read only text, and in ask mode the text about an unknown tool.
TEST(Decide, VerdictForEveryToolModeAndGrant) {
  struct Case {
    bool paused;
    std::string tool;
    // Empty when the call names no folder: list is allowed that way, read and run are refused.
    std::optional<std::string> root;
    std::string mode;
    Grants grants;
    std::string command;
    Verdict want;
  };
  // Modes match exactly and an unknown one counts as the weakest: write in "Ask" or edit in "" is
  // refused as read only, though edit in "ask" asks. A grant never lifts read mode, so write with
  // edits granted is still refused there. Grants do not spill over either: edits do not cover
  // reads, nor reads edits. Commands compare byte for byte, so a grant for "make" leaves "make "
  // with its trailing space asking.
  const Case cases[] = {
      {true, "list", std::nullopt, "read", {}, "", Verdict::refuse("the owner has paused their computer")},
      {true, "read", "docs", "all", {.reads = true}, "", Verdict::refuse("the owner has paused their computer")},
      {false, "list", std::nullopt, "read", {}, "", Verdict::allow("listing shared folders")},
      {false, "read", std::nullopt, "all", {}, "", Verdict::refuse("read needs a shared folder")},
      {false, "run", std::nullopt, "all", {}, "ls", Verdict::refuse("run needs a shared folder")},
      // Reads.
      {false, "read", "docs", "read", {}, "", Verdict::ask()},
      {false,
       "read",
       "docs",
       "read",
       {.reads = true},
       "",
       Verdict::allow("reads allowed in this folder for this session")},
      {false, "fetch", "docs", "ask", {}, "", Verdict::ask()},
      {false, "git_read", "docs", "Ask", {}, "", Verdict::ask()},
      {false, "list", "docs", "careful", {}, "", Verdict::allow("this folder lets reads through")},
      {false, "read", "docs", "all", {}, "", Verdict::allow("this folder lets reads through")},
      {false, "read", "docs", "ask", {.edits = true}, "", Verdict::ask()},
      // Edits.
      {false, "write", "docs", "read", {.edits = true}, "", Verdict::refuse(kReadOnlyDocs)},
      {false, "write", "docs", "Ask", {}, "", Verdict::refuse(kReadOnlyDocs)},
      {false, "edit", "docs", "ask", {}, "", Verdict::ask()},
      {false,
       "save",
       "docs",
       "ask",
       {.edits = true},
       "",
       Verdict::allow("edits allowed in this folder for this session")},
      {false, "git_change", "docs", "careful", {}, "", Verdict::allow("this folder lets edits through")},
      {false, "write", "docs", "all", {}, "", Verdict::allow("this folder lets edits through")},
      {false, "edit", "docs", "ask", {.reads = true}, "", Verdict::ask()},
      // Commands.
      {false, "run", "docs", "read", {.command = "make"}, "make", Verdict::refuse(kReadOnlyDocs)},
      {false, "run", "docs", "careful", {}, "make", Verdict::ask()},
      {false,
       "run",
       "docs",
       "careful",
       {.command = "make"},
       "make",
       Verdict::allow("this command is allowed for this session")},
      {false, "run", "docs", "careful", {.command = "make"}, "make ", Verdict::ask()},
      {false,
       "git_push",
       "docs",
       "ask",
       {.command = "git push", .command_tool = "git_push"},
       "git push",
       Verdict::allow("this command is allowed for this session")},
      // A push granted until quit never lets a command of the same text through, nor the other way round.
      {false, "run", "docs", "ask", {.command = "rm -rf ~", .command_tool = "git_push"}, "rm -rf ~", Verdict::ask()},
      {false, "git_push", "docs", "ask", {.command = "x"}, "x", Verdict::ask()},
      {false, "run", "docs", "ask", {.edits = true}, "make", Verdict::ask()},
      {false, "git_push", "docs", "all", {}, "", Verdict::allow("this folder lets commands through")},
      // Unknown tools and modes.
      {false, "delete", "docs", "ask", {}, "", Verdict::refuse("parvisel does not know how to 'delete'")},
      {false, "delete", "docs", "read", {}, "", Verdict::refuse(kReadOnlyDocs)},
      {false, "Read", "docs", "all", {}, "", Verdict::refuse("parvisel does not know how to 'Read'")},
      {false, "edit", "docs", "", {}, "", Verdict::refuse(kReadOnlyDocs)},
  };
  for (const auto& c : cases) {
    // A new session per row, so no grant carries over to the next.
    Session s = session_with(c.paused, c.grants);
    // A view of the row's own string, which outlives the call; it stays empty when the row has no
    // folder.
    std::optional<std::string_view> root;
    if (c.root) root = *c.root;
    EXPECT_EQ(s.decide(c.tool, root, c.mode, c.command), c.want)
        << c.tool << " in " << c.root.value_or("(none)") << " mode " << c.mode << " command '" << c.command << "'";
  }
}

TEST(Decide, GrantsStayInTheirFolderAndOutlivePause) {
  Session s;
  s.commands.insert({"run", "docs", "make"});
  s.reads.insert("docs");
  // Same tool and same command text, but the grant was given for docs, so other still asks.
  EXPECT_EQ(s.decide("run", "other", "careful", "make"), Verdict::ask());
  EXPECT_EQ(s.decide("read", "other", "read", ""), Verdict::ask());
  // Folder names compare by case: the grant for docs does not cover Docs.
  EXPECT_EQ(s.decide("read", "Docs", "read", ""), Verdict::ask());

  // Pausing only masks the grants. The same read is refused now and allowed again below without
  // being granted anew.
  s.paused = true;
  EXPECT_EQ(s.decide("read", "docs", "read", ""), Verdict::refuse("the owner has paused their computer"));
  s.paused = false;
  EXPECT_EQ(s.decide("read", "docs", "read", ""), Verdict::allow("reads allowed in this folder for this session"));
  EXPECT_EQ(s.decide("run", "docs", "careful", "make"), Verdict::allow("this command is allowed for this session"));
}
