// Tool calls of the agent from the link to their four traces: the reply, the log line with who
// decided, the transcript note and the activity line.
#include <functional>

#include "tests/core/app/app_fixture.hpp"

namespace parvisel::test {
namespace {

// A reply or log line without the fields that change from run to run.
std::string stable(std::string text) {
  // The list holds one key today, and a further field that varies between runs can be added beside
  // it. The key includes its closing quote and colon, so the same word inside an escaped JSON
  // string, where a backslash comes before that quote, does not match.
  for (std::string_view key : {"\"seconds\":"}) {
    // The search resumes one character past the last hit, so it works on the already shortened
    // text and cannot find the same key twice.
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
      const size_t start = at + key.size();
      // A number ends at the next comma or closing brace, so {"seconds":0.012,"exit_code":3}
      // becomes {"seconds":S,"exit_code":3}. This holds for plain values only: a string or a
      // nested object as the value could be cut at a comma or brace of its own.
      const size_t end = text.find_first_of(",}", start);
      // With no terminator, end is npos and replace cuts everything up to the end of the text
      // instead of failing.
      text.replace(start, end - start, "S");
    }
  }
  return text;
}

// One row of the table: the inputs of a single call, then what each trace must say. Rows are
// filled by position, so a new or moved field means changing every row below.
struct Case {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores, as GoogleTest requires.
  const char* name;
  const char* tool;
  const char* args;
  // Passed on as plain text rather than an enum, so that a row can also try a word that is no
  // known mode, such as "Careful" or "All".
  const char* mode;
  // Changes the session before the call, as if the owner had already said yes. An empty function,
  // written {} in the rows, means no grant.
  std::function<void(policy::Session&)> grant;
  bool paused;
  const char* reply;  // "" when no answer goes out (a question)
  const char* log;    // the last line of log.jsonl, "(none)" for no line
  // The leading sign is part of the expectation: ✓ for done, ✗ for refused or failed, ? for a
  // question and ■ for a command that has ended.
  const char* note;   // the last desk note; the activity line says the same
};

// GoogleTest finds this through the namespace of Case and uses it when it prints a parameter.
// Without it a failure would show the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Joins the shared fixture with the parameter, so these cases use the same helpers as the plain
// AppTest tests below.
class Calls : public AppTest, public ::testing::WithParamInterface<Case> {};

// Each row gets its own fixture, so a grant, a pause or an edited file cannot leak into the next
// row. The order matters: files first, then the app in its mode, then grants and pause, and the
// call last, since it is judged by the state it meets.
TEST_P(Calls, FromLinkToTraces) {
  const Case& c = GetParam();
  // The text is five bytes long, which is the size the read rows expect. Replacing it with "bye"
  // gives the three bytes in the reply of edit_runs_in_careful.
  put("a.txt", "hello");
  // No notes.txt lies at the top, so asking for that path misses while a file of the same name
  // exists deeper. That is what the hint about sub/notes.txt needs.
  put("sub/notes.txt", "deep");
  // This file and the git config really exist, so the rows that refuse them show a policy refusal
  // and not a missing file.
  put(".env", "SECRET=1");
  put(".git/config", "[core]\n");
  make(c.mode);
  // Calling an empty std::function throws, hence the test before the call.
  if (c.grant) c.grant(app().policy);
  app().policy.paused = c.paused;

  call("r1", c.tool, c.args);
  // The row's expected reply picks the branch: a text means the call was settled at once, an empty
  // one means it must be waiting for the owner.
  if (*c.reply != '\0') {
    EXPECT_EQ(stable(reply_for("r1")), c.reply);
    // A run answers before its end is reported.
    EXPECT_TRUE(pump_until([&] { return app().running.empty(); }));
  } else {
    // The absence of a reply says something only once the pending work has been handled, so this
    // comes before the check.
    drain();
    // The message is built only when the check fails, which is when find returned a reply, so the
    // dereference never meets a null pointer.
    EXPECT_FALSE(replies_.find("r1")) << json::dump(replies_.find("r1")->body);
    // A call without a reply must not simply be lost: exactly one question has to be waiting. A
    // failure here ends the test before the trace checks.
    ASSERT_EQ(app().queue.size(), 1u);
  }
  EXPECT_EQ(stable(last_log()), c.log);
  EXPECT_EQ(last_note(), c.note);
  // The same expected text serves the transcript and the activity line, so wording changed in only
  // one of them fails here.
  EXPECT_EQ(last_activity(), c.note);
}

// Many rows are neighbours that differ in one input, which pins the order of the decisions. An
// edit whose old_string is "nowhere" is refused by policy in "read", becomes a question in "ask"
// and fails in preparation in "careful", while one lacking new_string fails even in "ask". The
// "by" field names the stage that decided. Rows whose text contains a parenthesis followed by a
// quote use the raw string delimiter j, because that pair would end a plain R"(...)" early. The
// lambda at the end names each test after its row.
INSTANTIATE_TEST_SUITE_P(
    Broker, Calls,
    ::testing::Values(
        Case{"read_in_all",
             "read",
             R"({"root":"docs","path":"a.txt"})",
             "all",
             {},
             false,
             R"({"ok":true,"result":{"path":"docs/a.txt","size":5,"offset":0,"text":"hello","truncated":false}})",
             R"({"tool":"read","what":"read docs/a.txt","outcome":"done","by":"this folder lets reads through"})",
             "✓ read docs/a.txt (this folder lets reads through)"},
        Case{
            "read_private_even_in_all",
            "read",
            R"({"root":"docs","path":".env"})",
            "all",
            {},
            false,
            R"({"ok":false,"denied":true,"error":"that is private and never shared"})",
            R"({"tool":"read","what":"read docs/.env","outcome":"refused: that is private and never shared","by":"policy"})",
            "✗ read docs/.env: that is private and never shared"},
        Case{
            "read_in_a_git_folder_even_in_all",
            "read",
            R"({"root":"docs","path":".git/config"})",
            "all",
            {},
            false,
            R"({"ok":false,"denied":true,"error":"that is inside a repository's git folder; use the git tools for the repository"})",
            R"({"tool":"read","what":"read docs/.git/config","outcome":"refused: that is inside a repository's git folder; use the git tools for the repository","by":"policy"})",
            "✗ read docs/.git/config: that is inside a repository's git folder; use the git tools for the repository"},
        Case{
            "read_missing_gets_a_hint_where_reads_are_free",
            "read",
            R"({"root":"docs","path":"notes.txt"})",
            "careful",
            {},
            false,
            R"({"ok":false,"error":"no such file or folder at \"notes.txt\" in docs, but it is at path \"sub/notes.txt\" (paths are relative to the docs folder, and commands run inside it, so a command that writes docs/x makes path docs/x). This is not the owner saying no."})",
            R"({"tool":"read","what":"read docs/notes.txt","outcome":"failed: no such file or folder at \"notes.txt\" in docs, but it is at path \"sub/notes.txt\" (paths are relative to the docs folder, and commands run inside it, so a command that writes docs/x makes path docs/x). This is not the owner saying no.","by":"check"})",
            "✗ read docs/notes.txt: no such file or folder at \"notes.txt\" in docs, but it is at path \"sub/notes.txt\" (paths are relative to the docs folder, and commands run inside it, so a command that writes docs/x makes path docs/x). This is not the owner saying no."},
        // Where reading needs the owner's yes, the agent learns no file names from a miss.
        Case{"read_missing_without_a_hint_where_reads_are_asked",
             "read",
             R"({"root":"docs","path":"notes.txt"})",
             "ask",
             {},
             false,
             R"({"ok":false,"error":"no such file or folder"})",
             R"({"tool":"read","what":"read docs/notes.txt","outcome":"failed: no such file or folder","by":"check"})",
             "✗ read docs/notes.txt: no such file or folder"},
        Case{"read_asked",
             "read",
             R"({"root":"docs","path":"a.txt"})",
             "read",
             {},
             false,
             "",
             "(none)",
             "? Kim wants to read docs/a.txt"},
        Case{
            "read_granted", "read", R"({"root":"docs","path":"a.txt"})", "ask",
            [](policy::Session& s) { s.reads.insert("docs"); }, false,
            R"({"ok":true,"result":{"path":"docs/a.txt","size":5,"offset":0,"text":"hello","truncated":false}})",
            R"({"tool":"read","what":"read docs/a.txt","outcome":"done","by":"reads allowed in this folder for this session"})",
            "✓ read docs/a.txt (reads allowed in this folder for this session)"},
        Case{"list_shares_without_a_root",
             "list",
             "{}",
             "read",
             {},
             false,
             R"({"ok":true,"result":{"shared":[{"root":"docs","mode":"read"}]}})",
             R"({"tool":"list","what":"list your shared folders","outcome":"done","by":"listing shared folders"})",
             "✓ list your shared folders (listing shared folders)"},
        Case{
            "paused_refuses_by_policy",
            "read",
            R"({"root":"docs","path":"a.txt"})",
            "all",
            {},
            true,
            R"({"ok":false,"denied":true,"error":"the owner has paused their computer"})",
            R"({"tool":"read","what":"read docs/a.txt","outcome":"refused: the owner has paused their computer","by":"policy"})",
            "✗ read docs/a.txt: the owner has paused their computer"},
        Case{
            "edit_in_read_only_before_preparing",
            "edit",
            R"({"root":"docs","path":"a.txt","old_string":"nowhere","new_string":"x"})",
            "read",
            {},
            false,
            R"j({"ok":false,"denied":true,"error":"docs is shared read only; the owner can change that in Parvisel's Settings (or with parvisel share docs <folder> --mode ask)"})j",
            R"j({"tool":"edit","what":"edit docs/a.txt","outcome":"refused: docs is shared read only; the owner can change that in Parvisel's Settings (or with parvisel share docs <folder> --mode ask)","by":"policy"})j",
            "✗ edit docs/a.txt: docs is shared read only; the owner can change that in Parvisel's Settings (or with parvisel share docs <folder> --mode ask)"},
        // A mode word of no known mode (a hand edit of config.json) lets no more through than read.
        Case{
            "edit_in_a_mistyped_mode_is_read_only_before_preparing",
            "edit",
            R"({"root":"docs","path":"a.txt","old_string":"nowhere","new_string":"x"})",
            "Careful",
            {},
            false,
            R"j({"ok":false,"denied":true,"error":"docs is shared read only; the owner can change that in Parvisel's Settings (or with parvisel share docs <folder> --mode ask)"})j",
            R"j({"tool":"edit","what":"edit docs/a.txt","outcome":"refused: docs is shared read only; the owner can change that in Parvisel's Settings (or with parvisel share docs <folder> --mode ask)","by":"policy"})j",
            "✗ edit docs/a.txt: docs is shared read only; the owner can change that in Parvisel's Settings (or with parvisel share docs <folder> --mode ask)"},
        Case{"read_in_a_mistyped_mode_is_asked",
             "read",
             R"({"root":"docs","path":"a.txt"})",
             "All",
             {},
             false,
             "",
             "(none)",
             "? Kim wants to read docs/a.txt"},
        // A share that does not exist is not "shared read only".
        Case{
            "edit_in_unknown_share",
            "edit",
            R"({"root":"nope","path":"a.txt","old_string":"h","new_string":"j"})",
            "ask",
            {},
            false,
            R"({"ok":false,"error":"no shared folder by that name"})",
            R"({"tool":"edit","what":"edit nope/a.txt","outcome":"failed: no shared folder by that name","by":"check"})",
            "✗ edit nope/a.txt: no shared folder by that name"},
        Case{"edit_asked_in_ask",
             "edit",
             R"({"root":"docs","path":"a.txt","old_string":"hello","new_string":"bye"})",
             "ask",
             {},
             false,
             "",
             "(none)",
             "? Kim wants to edit docs/a.txt"},
        Case{"edit_runs_in_careful",
             "edit",
             R"({"root":"docs","path":"a.txt","old_string":"hello","new_string":"bye"})",
             "careful",
             {},
             false,
             R"({"ok":true,"result":{"path":"docs/a.txt","bytes":3,"created":false,"replacements":1}})",
             R"({"tool":"edit","what":"edit docs/a.txt","outcome":"done","by":"this folder lets edits through"})",
             "✓ edit docs/a.txt (this folder lets edits through)"},
        Case{
            "edit_that_cannot_be_prepared_where_reads_are_free",
            "edit",
            R"({"root":"docs","path":"a.txt","old_string":"nowhere","new_string":"x"})",
            "careful",
            {},
            false,
            R"({"ok":false,"error":"old_string is not in the file; read it again and copy the text exactly"})",
            R"({"tool":"edit","what":"edit docs/a.txt","outcome":"error: old_string is not in the file; read it again and copy the text exactly","by":"prepare"})",
            "✗ edit docs/a.txt: old_string is not in the file; read it again and copy the text exactly"},
        // Whether "nowhere" is in the file is the file's content: the owner is asked first.
        Case{"edit_that_cannot_be_prepared_where_reads_are_asked",
             "edit",
             R"({"root":"docs","path":"a.txt","old_string":"nowhere","new_string":"x"})",
             "ask",
             {},
             false,
             "",
             "(none)",
             "? Kim wants to edit docs/a.txt"},
        Case{"edit_with_bad_arguments_fails_at_once_anywhere",
             "edit",
             R"({"root":"docs","path":"a.txt","old_string":"h"})",
             "ask",
             {},
             false,
             R"({"ok":false,"error":"edit needs new_string"})",
             R"({"tool":"edit","what":"edit docs/a.txt","outcome":"error: edit needs new_string","by":"prepare"})",
             "✗ edit docs/a.txt: edit needs new_string"},
        Case{
            "unknown_tool",
            "frobnicate",
            R"({"root":"docs"})",
            "all",
            {},
            false,
            R"({"ok":false,"error":"unknown tool 'frobnicate'"})",
            R"({"tool":"frobnicate","what":"frobnicate docs","outcome":"error: unknown tool 'frobnicate'","by":"prepare"})",
            "✗ frobnicate docs: unknown tool 'frobnicate'"},
        Case{"run_in_all_with_sh",
             "run",
             R"({"root":"docs","command":"echo hi; exit 3"})",
             "all",
             {},
             false,
             R"({"ok":true,"result":{"output":"hi\n","output_cut":false,"seconds":S,"exit_code":3}})",
             R"({"tool":"run","what":"run `echo hi; exit 3` in docs","outcome":"exit 3","by":"command"})",
             "■ run `echo hi; exit 3` in docs: exit 3"},
        Case{"run_granted_exact_command", "run", R"({"root":"docs","command":"true"})", "ask",
             [](policy::Session& s) { s.commands.insert({"run", "docs", "true"}); }, false,
             R"({"ok":true,"result":{"output":"","output_cut":false,"seconds":S,"exit_code":0}})",
             R"({"tool":"run","what":"run `true` in docs","outcome":"exit 0","by":"command"})",
             "■ run `true` in docs: exit 0"},
        // A push granted until quit never lets a command of the same text through.
        Case{"push_grant_is_not_a_run_grant", "run", R"({"root":"docs","command":"touch pwned"})", "ask",
             [](policy::Session& s) { s.commands.insert({"git_push", "docs", "touch pwned"}); }, false, "", "(none)",
             "? Kim wants to run `touch pwned` in docs"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// The table above compares only the last line and note, so the start of a command is checked here.
TEST_F(AppTest, CommandRunLeavesAStartAndAnEndInEveryTrace) {
  make("all");
  call("r1", "run", R"({"root":"docs","command":"echo hi"})");
  // Both conditions are needed: the reply goes out before the end of the run is reported, so
  // waiting for the reply alone could read the log one line short.
  ASSERT_TRUE(pump_until([&] { return app().running.empty() && replies_.find("r1"); }));
  auto lines = log_lines();
  // Asserted rather than expected, because the two lines are indexed below.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(
      lines[0],
      R"({"tool":"run","what":"run `echo hi` in docs","outcome":"started","by":"this folder lets commands through"})");
  // The start names the rule that let the command through, while the end is credited to the
  // command itself and carries its exit code.
  EXPECT_EQ(lines[1], R"({"tool":"run","what":"run `echo hi` in docs","outcome":"exit 0","by":"command"})");
  // Kept in one variable so that both iterators below belong to the same container.
  const auto n = notes();
  // Only the last two notes count, as earlier ones such as the hello come before them. The extra
  // parentheses keep the commas of the braced list from being read as further macro arguments.
  EXPECT_EQ(std::vector<std::string>(n.end() - 2, n.end()),
            (std::vector<std::string>{"▶ run `echo hi` in docs (this folder lets commands through)",
                                      "■ run `echo hi` in docs: exit 0"}));
}

// The agent chooses its path and can put what matters at its end: a request names its whole path, and the
// card's title then shows the file's own name, also where the folders do not exist and the preview says
// only that.
TEST_F(AppTest, AWriteIsAskedUnderItsWholePathWhereItsFoldersDoNotExist) {
  // In this mode a write waits for the owner, so the request can be inspected in the queue.
  make("ask");
  std::string path;
  // Each folder adds 16 characters, since the number stays at four digits. The loop stops after
  // 243 folders at 3888 characters, and the file name brings the path to 3897. The characters used
  // need no escaping in the JSON below.
  for (int i = 1; path.size() < 3880; ++i) path += "dir" + std::to_string(1000 + i) + "-segment/";
  path += "short.txt";
  call("r1", "write", R"({"root":"docs","path":")" + path + R"(","content":"x"})");
  drain();
  // Must hold before front() is used, which is undefined on an empty queue.
  ASSERT_EQ(app().queue.size(), 1u);
  // Comparing the full text catches any shortening, including one that would drop the file name at
  // the end.
  EXPECT_EQ(app().queue.front().what, "write docs/" + path);
  // The missing folders show up in the preview only; the call is still put to the owner instead of
  // failing at once.
  EXPECT_EQ(app().queue.front().preview, "no such file or folder");
}

// The share is read only here, yet the part is accepted: the call names a transfer and no shared
// folder.
TEST_F(AppTest, SavePartIsAnsweredWithoutATrace) {
  make("read");
  call("r1", "save_part", R"({"transfer":"t1","offset":0,"data":"aGk="})");
  EXPECT_EQ(reply_for("r1"), R"({"ok":true,"result":{"transfer":"t1","received":2}})");
  app().policy.paused = true;
  // This part continues where the first one ended, at the 2 bytes reported as received, so the
  // pause is what refuses it.
  call("r2", "save_part", R"({"transfer":"t1","offset":2,"data":"aGk="})");
  EXPECT_EQ(reply_for("r2"), R"({"ok":false,"denied":true,"error":"the owner has paused their computer"})");
  // Both calls are covered, the accepted and the refused one. A refused read does leave a note and
  // a log line, as the row paused_refuses_by_policy shows.
  EXPECT_EQ(notes().size(), 1u);  // only the hello
  EXPECT_EQ(log_lines().size(), 0u);
}

}  // namespace
}  // namespace parvisel::test
