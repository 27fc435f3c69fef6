/*
 * Checks what the changing tools prepare from a call before anything is carried out. Each test
 * passes a tool name and raw JSON arguments to the fixture's prepare(), then looks at the preview
 * meant for reading and at the plan, which is a Run, a Write or a Save. outcome() folds a result
 * into one string, either the preview or "error: " and the reason, so that tables can hold both
 * kinds. Several checks look at the disk or at git afterwards, because preparing must leave both
 * as they were.
 */
#include "core/tools/prepare.hpp"

#include <gtest/gtest.h>

#include "core/transfer/transfer.hpp"
#include "core/util/base64.hpp"
#include "core/util/sha256.hpp"
#include "tests/core/tools/tools_fixture.hpp"

namespace tools = parvisel::tools;
using parvisel::Json;
using parvisel::test::outcome;
using parvisel::test::ToolsTest;
using namespace std::chrono_literals;

namespace {

// Quotes and escapes a text as a JSON string, so that it can be spliced into a call written as raw
// JSON.
std::string json_text(std::string_view text) { return parvisel::json::dump(Json(std::string(text))); }

}  // namespace

TEST_F(ToolsTest, RunPreviewsTheCommandWhereItRuns) {
  dir_.mkdir("share/src");
  put("file.txt", "x");
  // The spaces around the command are kept in the preview and in the plan, which is why three
  // spaces follow the dollar sign: one from the prompt and two from the command.
  auto prepared = prepare("run", R"({"root":"docs","cwd":"src","command":"  make test ","timeout_s":30})");
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  EXPECT_EQ(prepared->preview, "$   make test \n(in docs/src, stops after 30s)");
  const auto* plan = prepared->plan.as<tools::Plan::Run>();
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->dir, share_ / "src");
  EXPECT_EQ(plan->command, "  make test ");
  // A command given as text leaves `steps` empty. The git plans below fill `steps` and use
  // `command` as a label.
  EXPECT_TRUE(plan->steps.empty());
  EXPECT_EQ(plan->timeout, 30s);

  // Whole numbers without a sign are brought into the range 1 to 900, so 0 gives 1 and 5000 gives
  // 900. A negative number, -0, a fraction, an exponent form or a string counts as absent and
  // gives the default of 120.
  const std::pair<const char*, const char*> timeouts[] = {
      {"0", "1s)"},     {"5000", "900s)"}, {"-1", "120s)"},     {"1.5", "120s)"}, {"\"30\"", "120s)"},
      {"900", "900s)"}, {"-0", "120s)"},   {"\"-0\"", "120s)"}, {"0e0", "120s)"},
  };
  for (const auto& [value, end] : timeouts) {
    auto r = prepare("run", std::string(R"({"root":"docs","command":"ls","timeout_s":)") + value + "}");
    EXPECT_TRUE(outcome(r).ends_with(end)) << value << ": " << outcome(r);
  }
  EXPECT_EQ(outcome(prepare("run", R"({"root":"docs","command":"ls"})")), "$ ls\n(in docs, stops after 120s)");

  const std::string needs = "error: run needs a command (at most 8000 characters)";
  // 8000 characters pass and 8001 do not. A command of nothing but white space, one with a NUL
  // inside, and a list instead of a string all get the same message as a missing command.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"root":"docs","command":")" + std::string(8000, 'a') + "\"}", "$ " + std::string(8000, 'a')},
      {R"({"root":"docs","command":")" + std::string(8001, 'a') + "\"}", needs},
      {R"({"root":"docs","command":"   \t "})", needs},
      {R"({"root":"docs","command":"ls\u0000 -la"})", needs},
      {R"({"root":"docs","command":["ls"]})", needs},
      {R"({"root":"docs"})", needs},
      {R"({"root":"docs","command":"ls","cwd":"file.txt"})", "error: cwd must be a folder"},
      {R"({"root":"docs","command":"ls","cwd":"../"})", "error: that path leaves the shared folder"},
      {R"({"command":"ls"})", "error: a shared folder is needed"},
  };
  // Only the beginning is compared, as long as the expected text, because a successful preview
  // goes on with the folder and the timeout.
  for (const auto& [call, expected] : cases)
    EXPECT_EQ(outcome(prepare("run", call)).substr(0, expected.size()), expected) << call.substr(0, 80);
}

TEST_F(ToolsTest, EditPreviewsTheDiffOfItsReplacements) {
  put("plan.md", "one\ntwo\none\nthree\n");
  auto twice = prepare("edit", R"({"root":"docs","path":"./plan.md","old_string":"one","new_string":"uno"})");
  EXPECT_EQ(outcome(twice), "error: old_string appears 2 times; include more around it, or set replace_all");

  auto all = prepare("edit",
                     R"({"root":"docs","path":"./plan.md","old_string":"one","new_string":"uno","replace_all":true})");
  ASSERT_TRUE(all.has_value()) << all.error();
  EXPECT_EQ(all->preview,
            "--- a/docs/plan.md\n+++ b/docs/plan.md\n@@ -1,4 +1,4 @@\n-one\n+uno\n two\n-one\n+uno\n three\n");
  // The plan holds the whole text before and after the edit, not the diff. Its path stays as the
  // call gave it, "./plan.md", while the preview shows the tidied docs/plan.md.
  const auto* plan = all->plan.as<tools::Plan::Write>();
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->root, "docs");
  EXPECT_EQ(plan->path, "./plan.md");
  EXPECT_EQ(plan->content, "uno\ntwo\nuno\nthree\n");
  EXPECT_EQ(plan->before, "one\ntwo\none\nthree\n");
  EXPECT_EQ(plan->replacements, 2u);
  EXPECT_FALSE(plan->create_dirs);

  // Matches are taken from the left and do not overlap: "aa" is found at 0 and at 2 but not at 1,
  // so there are two replacements and the result is "bb".
  put("a.txt", "aaaa");
  auto overlapping = prepare("edit",
                             R"({"root":"docs","path":"a.txt","old_string":"aa","new_string":"b","replace_all":true})");
  ASSERT_TRUE(overlapping.has_value()) << overlapping.error();
  EXPECT_EQ(overlapping->plan.as<tools::Plan::Write>()->replacements, 2u);
  EXPECT_EQ(overlapping->plan.as<tools::Plan::Write>()->content, "bb");
  EXPECT_EQ(
      overlapping->preview,
      "--- a/docs/a.txt\n+++ b/docs/a.txt\n@@ -1 +1 @@\n-aaaa\n\\ No newline at end of file\n+bb\n\\ No newline at end of file\n");

  // The length is given because a string built from the bare literal would end at the NUL.
  put("nul.txt", std::string("a\0b", 3));
  // A lone \xe9 before a line end is not valid UTF-8, so the file counts as not being text even
  // though "caf" could be found in it.
  put("latin1.txt", "caf\xe9\n");
  // Exactly kChangeLimit bytes with a single "b" at the end: replacing it by "c" keeps the size
  // and passes, replacing it by "cd" goes one byte over.
  put("limit.txt", std::string(tools::kChangeLimit - 1, 'a') + "b");
  // One byte over before any edit, which has a message of its own, apart from that for a result
  // that grows too large.
  put("over.txt", std::string(tools::kChangeLimit + 1, 'a'));
  // A replace_all that is not a boolean does not fail the call; "two" appears once, so the edit
  // needs no such permission. A missing file and a missing folder on the way to it give different
  // messages.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"root":"docs","path":"plan.md","new_string":"x"})", "error: edit needs old_string"},
      {R"({"root":"docs","path":"plan.md","old_string":"one"})", "error: edit needs new_string"},
      {R"({"root":"docs","path":"plan.md","old_string":"","new_string":"x"})",
       "error: old_string is empty; use write to create a file"},
      {R"({"root":"docs","path":"plan.md","old_string":"four","new_string":"x"})",
       "error: old_string is not in the file; read it again and copy the text exactly"},
      {R"({"root":"docs","path":"plan.md","old_string":"two","new_string":"2","replace_all":"yes"})",
       "--- a/docs/plan.md\n+++ b/docs/plan.md\n@@ -1,4 +1,4 @@\n one\n-two\n+2\n one\n three\n"},
      {R"({"root":"docs","path":"missing.md","old_string":"a","new_string":"b"})", "error: no such file"},
      {R"({"root":"docs","path":"nul.txt","old_string":"a","new_string":"b"})",
       "error: that file is not text; it is not changed here"},
      {R"({"root":"docs","path":"latin1.txt","old_string":"caf","new_string":"b"})",
       "error: that file is not text; it is not changed here"},
      {R"({"root":"docs","path":"limit.txt","old_string":"b","new_string":"c"})", "--- a/docs/limit.txt\n"},
      {R"({"root":"docs","path":"limit.txt","old_string":"b","new_string":"cd"})",
       "error: the file would be too large"},
      {R"({"root":"docs","path":"over.txt","old_string":"a","new_string":"b"})",
       "error: that file is too large to change here"},
      {R"({"root":"docs","path":"gone/plan.md","old_string":"a","new_string":"b"})", "error: no such file or folder"},
      {R"({"root":"docs","path":"","old_string":"a","new_string":"b"})", "error: that path leaves the shared folder"},
  };
  for (const auto& [call, expected] : cases)
    EXPECT_EQ(outcome(prepare("edit", call)).substr(0, std::string_view(expected).size()), expected) << call;

  // A short text replaced by a long one many times is refused before the result is built.
  put("many.txt", std::string(4096, 'x'));
  // 4096 matches of 1024 bytes each would make 4194304 bytes from a file of 4096, so the size has
  // to be worked out from the match count. The case only holds while kChangeLimit is below that
  // product.
  auto huge = prepare("edit", R"({"root":"docs","path":"many.txt","old_string":"x","replace_all":true,"new_string":)" +
                                  json_text(std::string(1024, 'y')) + "}");
  EXPECT_EQ(outcome(huge), "error: the file would be too large");
}

TEST_F(ToolsTest, WritePreviewsNewAndReplacedFiles) {
  auto fresh = prepare("write", R"({"root":"docs","path":"new.txt","content":"hello\nworld\n"})");
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(fresh->preview, "--- /dev/null\n+++ b/docs/new.txt\n@@ -0,0 +1,2 @@\n+hello\n+world\n");
  const auto* plan = fresh->plan.as<tools::Plan::Write>();
  ASSERT_NE(plan, nullptr);
  // An absent value means there was no file, which an empty string could not tell from an empty
  // file.
  EXPECT_EQ(plan->before, std::nullopt);
  EXPECT_EQ(plan->replacements, 0u);
  EXPECT_FALSE(std::filesystem::exists(share_ / "new.txt")) << "preparing changes nothing";

  // Writing what is already there is not an error. The preview is empty, but a plan still comes
  // with it, so an empty preview must not be taken for a failure.
  put("same.txt", "same\n");
  auto same = prepare("write", R"({"root":"docs","path":"same.txt","content":"same\n"})");
  ASSERT_TRUE(same.has_value()) << same.error();
  EXPECT_EQ(same->preview, "");
  EXPECT_EQ(same->plan.as<tools::Plan::Write>()->before, "same\n");

  // Neither a nor a/b exists. create_dirs lets the path pass and is carried in the plan.
  auto deep = prepare("write", R"({"root":"docs","path":"a/b/c.txt","content":"x","create_dirs":true})");
  ASSERT_TRUE(deep.has_value()) << deep.error();
  EXPECT_TRUE(deep->plan.as<tools::Plan::Write>()->create_dirs);
  EXPECT_FALSE(std::filesystem::exists(share_ / "a")) << "folders are made only when applied";

  put("latin1.txt", "caf\xe9\n");
  put("secret.key", "k");
  // create_dirs must be a real boolean, as the string "true" does not count. A file that is not
  // text is refused even when its whole content would be replaced. The last case writes a file
  // named "a", which works only because the deep write above made no folder of that name.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"root":"docs","path":"a/b/c.txt","content":"x"})", "error: no such file or folder"},
      {R"({"root":"docs","path":"a/b/c.txt","content":"x","create_dirs":"true"})", "error: no such file or folder"},
      {R"({"root":"docs","path":"x.txt"})", "error: write needs content"},
      {R"({"root":"docs","path":"x.txt","content":null})", "error: write needs content"},
      {R"({"root":"docs","path":"x.txt","content":)" + json_text(std::string(tools::kChangeLimit + 1, 'a')) + "}",
       "error: that is too much to write at once"},
      {R"({"root":"docs","path":"latin1.txt","content":"whole new text"})",
       "error: that file is not text; it is not changed here"},
      {R"({"root":"docs","path":"secret.key","content":"x"})", "error: that is private and never shared"},
      {R"({"root":"docs","path":"a","content":"x","create_dirs":true})", "--- /dev/null\n+++ b/docs/a\n"},
  };
  for (const auto& [call, expected] : cases)
    EXPECT_EQ(outcome(prepare("write", call)).substr(0, expected.size()), expected) << call.substr(0, 80);
  // Together with the case in the table that is one byte longer, this pins the limit as inclusive.
  auto at_limit = prepare(
      "write", R"({"root":"docs","path":"x.txt","content":)" + json_text(std::string(tools::kChangeLimit, 'a')) + "}");
  EXPECT_TRUE(at_limit.has_value());
}

TEST_F(ToolsTest, SaveCarriesTheCheckedTransfer) {
  const std::string body = "received body";
  // The body has to arrive first: a save call carries no content, only the transfer's id and the
  // sum the content must have.
  ASSERT_TRUE(parvisel::transfer::receive("t1", 0, parvisel::base64::encode(body)).has_value());
  const std::string sum = parvisel::hex_lower(parvisel::sha256(body));
  auto prepared = prepare(
      "save", R"({"root":"docs","path":"in/report.txt","transfer":"t1","sha256":")" + sum + R"(","create_dirs":true})");
  ASSERT_TRUE(prepared.has_value()) << prepared.error();
  // The preview gives kind and size instead of a diff. The 13 bytes of the body round to 0.0 MB.
  EXPECT_EQ(prepared->preview, "save docs/in/report.txt (file, 0.0 MB)");
  const auto* plan = prepared->plan.as<tools::Plan::Save>();
  ASSERT_NE(plan, nullptr);
  EXPECT_EQ(plan->root, "docs");
  EXPECT_EQ(plan->path, "in/report.txt");
  EXPECT_TRUE(plan->create_dirs);
  // Sum and size are those of the bytes received, so the plan names exactly the content that was
  // checked.
  EXPECT_EQ(plan->save.sha256, sum);
  EXPECT_EQ(plan->save.size, body.size());

  // A sum that differs from the body's is refused. The last case leaves out create_dirs and fails
  // for want of the folder "in", so the first call, which was allowed to make it, did not do so
  // while preparing.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"root":"docs","path":"x","sha256":")" + sum + "\"}", "error: save needs the transfer id"},
      {R"({"root":"docs","path":"x","transfer":"t1"})", "error: save needs the file's sha256"},
      {R"({"root":"docs","path":"x","transfer":"t1","sha256":")" + std::string(64, '0') + "\"}",
       "error: what arrived does not match the file that was sent; send it again"},
      {R"({"root":"docs","path":"in/x","transfer":"t1","sha256":")" + sum + "\"}", "error: no such file or folder"},
  };
  for (const auto& [call, expected] : cases) EXPECT_EQ(outcome(prepare("save", call)), expected) << call;
}

TEST_F(ToolsTest, GitPlansPreviewWhatWouldHappen) {
  // The shared folder itself becomes the repository, so its top lies inside the share and git
  // calls are accepted.
  repo("share");
  dir_.mkdir("share/sub");
  auto push = prepare("git_push", R"({"root":"docs","path":"sub"})");
  ASSERT_TRUE(push.has_value()) << push.error();
  EXPECT_EQ(push->preview, "$ git push   (in docs/sub)\nsends these commits:\n(no upstream yet)");
  const auto* plan = push->plan.as<tools::Plan::Run>();
  ASSERT_NE(plan, nullptr);
  // The call named sub, but the push runs from the top of the repository. Only the preview and the
  // label keep the path that was asked for.
  EXPECT_EQ(plan->dir, share_);
  EXPECT_EQ(plan->command, "git_push docs/sub");
  EXPECT_EQ(plan->steps, (std::vector<std::vector<std::string>>{{"git", "push"}}));
  EXPECT_EQ(plan->timeout, 300s);

  // The three previews follow the state of the branch: no upstream before this, nothing new right
  // after the push, then the one commit made below.
  const auto remote = bare_remote();
  git(share_, {"remote", "add", "origin", remote.string()});
  git(share_, {"push", "-q", "-u", "origin", "main"});
  EXPECT_EQ(outcome(prepare("git_push", R"({"root":"docs"})")),
            "$ git push   (in docs)\nsends these commits:\n(nothing new)");
  put("README", "hello\nmore\n");
  git(share_, {"commit", "-q", "-am", "more text"});
  // rev-parse ends its answer with a line break. Taking seven characters drops it and matches the
  // short hash in the preview.
  const std::string hash = git(share_, {"rev-parse", "--short", "HEAD"}).substr(0, 7);
  EXPECT_EQ(outcome(prepare("git_push", R"({"root":"docs"})")),
            "$ git push   (in docs)\nsends these commits:\n" + hash + " more text\n");

  // This has to come before the files change again, while the working tree is still clean.
  EXPECT_EQ(outcome(prepare("git_change", R"({"root":"docs","message":"x"})")), "error: there is nothing to commit");
  put("README", "hello\nmore\nand more\n");
  put("notes.txt", "new\n");
  // Unlike a run command, a commit message is trimmed, and the trimmed form is used in the preview
  // and in the commit step alike.
  auto commit = prepare("git_change", R"({"root":"docs","message":"  Tidy the notes \n"})");
  ASSERT_TRUE(commit.has_value()) << commit.error();
  EXPECT_EQ(commit->preview, "$ git add --all && git commit   (in docs)\n«Tidy the notes»\n M README\n?? notes.txt\n");
  const auto* commit_plan = commit->plan.as<tools::Plan::Run>();
  EXPECT_EQ(commit_plan->command, "git_change docs");
  EXPECT_EQ(commit_plan->steps, (std::vector<std::vector<std::string>>{{"git", "add", "--all"},
                                                                       {"git", "commit", "-m", "Tidy the notes"}}));
  // With add_all false the adding step falls away and one step is left. The calls without an
  // action show that commit is the default.
  auto only = prepare("git_change", R"({"root":"docs","message":"m","add_all":false,"action":"commit"})");
  ASSERT_TRUE(only.has_value()) << only.error();
  EXPECT_TRUE(only->preview.starts_with("$ git commit   (in docs)\n«m»\n")) << only->preview;
  EXPECT_EQ(only->plan.as<tools::Plan::Run>()->steps.size(), 1u);

  // A pull takes no message, so even one of the wrong type is ignored.
  auto pull = prepare("git_change", R"({"root":"docs","action":"pull","message":7})");
  EXPECT_EQ(
      outcome(pull),
      "$ git pull --ff-only   (in docs)\nonly fast-forwards: if both sides changed, nothing is merged and you are asked");
  EXPECT_EQ(pull->plan.as<tools::Plan::Run>()->steps,
            (std::vector<std::vector<std::string>>{{"git", "pull", "--ff-only"}}));
  // Had the prepared `git add --all` run, both files would show as staged instead of modified and
  // untracked.
  EXPECT_EQ(git(share_, {"status", "--short"}), " M README\n?? notes.txt\n") << "preparing changes nothing";

  const std::string needs_message = "error: a commit needs a message (at most 2000 characters)";
  // Actions are matched exactly, capitals included. The message is measured after trimming: 2000
  // letters with three spaces around them pass, while 2001 letters do not.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"root":"docs","action":"Commit","message":"m"})", "error: git_change does commit or pull (not Commit)"},
      {R"({"root":"docs","action":"push"})", "error: git_change does commit or pull (not push)"},
      {R"({"root":"docs"})", needs_message},
      {R"({"root":"docs","message":" \n "})", needs_message},
      {R"({"root":"docs","message":")" + std::string(2001, 'm') + "\"}", needs_message},
      {R"({"root":"docs","message":"  )" + std::string(2000, 'm') + " \"}", "$ git add --all && git commit"},
      {R"({"path":"x","message":"m"})", "error: a shared folder is needed"},
  };
  for (const auto& [call, expected] : cases)
    EXPECT_EQ(outcome(prepare("git_change", call)).substr(0, expected.size()), expected) << call.substr(0, 60);
}

// The shared folder is checked before the tool's name, so an unknown tool without a root gets the
// message about the folder. Arguments that are not an object count as having no root.
TEST_F(ToolsTest, OnlyTheSixChangeToolsArePrepared) {
  EXPECT_EQ(outcome(prepare("delete", R"({"path":"x"})")), "error: a shared folder is needed");
  EXPECT_EQ(outcome(prepare("delete", R"({"root":"docs","path":"x"})")), "error: unknown tool 'delete'");
  // A tool that only reads is unknown on this side, as it has no change to prepare.
  EXPECT_EQ(outcome(prepare("read", R"({"root":"docs","path":"x"})")), "error: unknown tool 'read'");
  EXPECT_EQ(outcome(prepare("edit", "[1]")), "error: a shared folder is needed");
}
