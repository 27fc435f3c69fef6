/*
 * Checks the tools that only look: read, list and fetch. Most tests fill the shared folder with
 * put(), send a call through run() and compare the whole JSON answer as text, so the order of the
 * keys counts as well. Two tests are about time instead: they exchange a file or folder for
 * something else between the moment its path is resolved and the moment it is opened, once by hand
 * through read_resolved and once with a Swapper working alongside. Nothing from outside the share
 * may appear in an answer.
 */
#include "core/tools/read_side.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "core/util/base64.hpp"
#include "tests/core/tools/swapper.hpp"
#include "tests/core/tools/tools_fixture.hpp"

namespace tools = parvisel::tools;
using parvisel::Json;
using parvisel::test::outcome;
using parvisel::test::Swapper;
using parvisel::test::ToolsTest;

namespace {

using namespace std::string_view_literals;
// The sv suffix keeps the NULs inside the literal; built from a plain pointer, the text would end
// at the first one. It is 16 bytes long, which the sizes below build on.
constexpr std::string_view kPngHead = "\x89PNG\r\n\x1a\n\0\0\0\rIHDR"sv;

// A PDF typeset by groff from ms markup.
std::string groff_pdf(const parvisel::test::TempDir& dir, std::string_view ms) {
  // The source goes into the temporary folder beside the share, so it does not turn up in
  // listings, and each call overwrites the one before.
  auto source = dir.write("pdf-source.ms", ms);
  auto made = parvisel::process::run({"groff", "-k", "-ms", "-Tpdf", source.string()});
  // ASSERT macros need a function that returns void, so a failure is only recorded here and an
  // empty string goes back.
  EXPECT_TRUE(made.has_value() && made->exit_code == 0) << (made ? made->err : made.error());
  return made ? made->out : "";
}

}  // namespace

TEST_F(ToolsTest, ReadGivesTextWindowsAsUtf8) {
  put("notes.txt", "héllo wörld\n");  // 14 bytes; é at 1-2, ö at 8-9
  // Offset and limit count bytes: offset 3 with limit 5 covers bytes 3 to 7, "llo w". A limit of 0
  // is raised to 1, an offset past the end is set back to the size of 14, and `truncated` tells
  // whether bytes follow the window.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"root":"docs","path":"notes.txt"})",
       R"({"path":"docs/notes.txt","size":14,"offset":0,"text":"héllo wörld\n","truncated":false})"},
      {R"({"root":"docs","path":"./notes.txt","offset":3,"limit":5})",
       R"({"path":"docs/notes.txt","size":14,"offset":3,"text":"llo w","truncated":true})"},
      // A window that ends inside a character ends in one replacement character.
      {R"({"root":"docs","path":"notes.txt","limit":2})",
       R"({"path":"docs/notes.txt","size":14,"offset":0,"text":"h�","truncated":true})"},
      {R"({"root":"docs","path":"notes.txt","limit":0})",
       R"({"path":"docs/notes.txt","size":14,"offset":0,"text":"h","truncated":true})"},
      {R"({"root":"docs","path":"notes.txt","offset":99})",
       R"({"path":"docs/notes.txt","size":14,"offset":14,"text":"","truncated":false})"},
      // Numbers of the wrong kind count as absent.
      {R"({"root":"docs","path":"notes.txt","offset":-3,"limit":"2"})",
       R"({"path":"docs/notes.txt","size":14,"offset":0,"text":"héllo wörld\n","truncated":false})"},
      {R"({"root":"docs","path":"notes.txt","offset":1.0,"limit":1e1})",
       R"({"path":"docs/notes.txt","size":14,"offset":0,"text":"héllo wörld\n","truncated":false})"},
      // A sign makes even zero absent: limit 0 would read one byte.
      {R"({"root":"docs","path":"notes.txt","limit":-0})",
       R"({"path":"docs/notes.txt","size":14,"offset":0,"text":"héllo wörld\n","truncated":false})"},
  };
  for (const auto& [call, expected] : cases) EXPECT_EQ(outcome(run("read", call)), expected) << call;

  // At most 262144 bytes come back per call, whatever the limit asks.
  put("big.txt", std::string(300000, 'x'));
  // A reader goes on at the offset where the last answer ended: after the first 262144 bytes,
  // 37856 remain and the second answer is no longer truncated.
  auto big = run("read", R"({"root":"docs","path":"big.txt","limit":500000})");
  ASSERT_TRUE(big.has_value()) << big.error();
  EXPECT_EQ((*big)["text"].get<std::string>().size(), 262144u);
  EXPECT_EQ((*big)["truncated"], true);
  auto tail = run("read", R"({"root":"docs","path":"big.txt","offset":262144})");
  EXPECT_EQ((*tail)["text"].get<std::string>().size(), 300000u - 262144u);
  EXPECT_EQ((*tail)["truncated"], false);
}

TEST_F(ToolsTest, ReadKnowsPicturesBinariesAndDocuments) {
  std::string png(kPngHead);
  // 16 bytes of head and 200 zeros make the 216 in the answers.
  png += std::string(200, '\0');
  put("photo.png", png);
  put("photo.dat", png);
  // The NUL is byte 11, after the 11 bytes of "text first" and its line end. A window from offset
  // 12 no longer holds it and is given as text.
  put("mixed.bin", "text first\n" + std::string(1, '\0') + "then more");
  // The markup draws a line and sets no words, which gives a PDF without a text layer, as a scan
  // would be.
  put("scan.pdf", groff_pdf(dir_, ".PP\n\\D'l 1i 1i'\n"));
  put("report.pdf", groff_pdf(dir_, ".PP\nQuarterly numbers\n"));
  put("notes.docx", "a text file with a document's name\n");

  const std::string picture =
      R"("image":true,"mime":"image/png","note":"This is a picture. Use desktop_look to see it; never describe it from its name."})";
  // photo.png and photo.dat hold the same bytes. At offset 100 the head is outside the window, so
  // only the one with a picture's name is still reported as a picture; the other counts as binary.
  // For a PDF, offset and limit are ignored and the whole text comes back.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"root":"docs","path":"photo.png","offset":100})", R"({"path":"docs/photo.png","size":216,)" + picture},
      {R"({"root":"docs","path":"photo.dat"})", R"({"path":"docs/photo.dat","size":216,)" + picture},
      {R"({"root":"docs","path":"photo.dat","offset":100})", R"({"path":"docs/photo.dat","size":216,"binary":true})"},
      {R"({"root":"docs","path":"mixed.bin"})", R"({"path":"docs/mixed.bin","size":21,"binary":true})"},
      {R"({"root":"docs","path":"mixed.bin","offset":12})",
       R"({"path":"docs/mixed.bin","size":21,"offset":12,"text":"then more","truncated":false})"},
      {R"({"root":"docs","path":"scan.pdf"})",
       R"({"path":"docs/scan.pdf","size":)" + std::to_string(std::filesystem::file_size(share_ / "scan.pdf")) +
           R"(,"kind":"pdf","text":"","truncated":false,"note":"This PDF has no text layer (probably a scan). Use desktop_look on it to read the pages."})"},
      {R"({"root":"docs","path":"report.pdf","offset":5,"limit":1})",
       R"({"path":"docs/report.pdf","size":)" + std::to_string(std::filesystem::file_size(share_ / "report.pdf")) +
           R"(,"kind":"pdf","text":"Quarterly numbers\n\n","truncated":false})"},
  };
  for (const auto& [call, expected] : cases) EXPECT_EQ(outcome(run("read", call)), expected) << call;

  // A text file under a document's name gets the reader's reason, not a crash or garbage.
  auto fake = run("read", R"({"root":"docs","path":"notes.docx"})");
  ASSERT_FALSE(fake.has_value());
  EXPECT_EQ(fake.error(), "this file is not a readable document");
  EXPECT_EQ(parvisel::test::slurp(share_ / "notes.docx"), "a text file with a document's name\n");
}

TEST_F(ToolsTest, ReadRefusesWhatIsNotAFileInTheShare) {
  put("notes.txt", "x");
  put(".env", "SECRET=1");
  dir_.mkdir("share/folder");
  ASSERT_EQ(::mkfifo((share_ / "pipe").c_str(), 0600), 0);  // must be refused, never waited on
  // The file outside really exists, so the refusals of the link and of the ../ path are not those
  // of a missing file.
  dir_.write("outside.txt", "not shared");
  std::filesystem::create_symlink(dir_ / "outside.txt", share_ / "away.txt");

  const std::pair<const char*, const char*> cases[] = {
      {R"({"path":"notes.txt"})", "error: read needs a root"},
      {R"({"root":"docs","path":"folder"})", "error: that is not a file"},
      {R"({"root":"docs","path":"pipe"})", "error: that is not a file"},
      {R"({"root":"docs","path":".env"})", "error: that is private and never shared"},
      {R"({"root":"docs","path":"away.txt"})", "error: that path leaves the shared folder"},
      {R"({"root":"docs","path":"../outside.txt"})", "error: that path leaves the shared folder"},
      {R"({"root":"nope","path":"notes.txt"})", "error: no shared folder by that name"},
  };
  for (const auto& [call, expected] : cases) EXPECT_EQ(outcome(run("read", call)), expected) << call;

  // A missing file gets the hint that says where a file of that name is.
  put("deep/notes.md", "x");
  // There is no notes.md at the top, only in deep. The test looks for the suggested path alone and
  // leaves the rest of the wording free.
  auto missing = run("read", R"({"root":"docs","path":"notes.md"})");
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("\"deep/notes.md\""), std::string::npos) << missing.error();

  EXPECT_EQ(outcome(run("frobnicate", R"({"root":"docs"})")), "error: unknown tool 'frobnicate'");
}

// A path resolved as a regular file may be swapped for a FIFO, a folder or a link before the read opens
// it, or a folder on its way for a link (as a pull's checkout may do): what is opened is checked again,
// never waited on, never followed, a document's reader included.
TEST_F(ToolsTest, AReadOfAResolvedFileChecksWhatItOpens) {
  // The outside folder uses the same file names as sub, so that a link followed by mistake would
  // lead to something readable and be noticed.
  dir_.write("outside/notes.txt", "not shared");
  dir_.write("outside/report.pdf", groff_pdf(dir_, ".PP\nnot shared\n"));
  const std::string report = groff_pdf(dir_, ".PP\nshared\n");
  const auto sub = share_ / "sub";
  const auto target = sub / "notes.txt";
  // The folder is moved aside instead of deleted, as it still holds the other file, and a link
  // takes over its name.
  const auto swap_folder = [&] {
    std::filesystem::rename(sub, share_ / "held");
    std::filesystem::create_directory_symlink(dir_ / "outside", sub);
  };
  struct Swap {
    const char* what;
    const char* path;
    std::function<void()> swap;
  };
  // Each swap runs once the resolved file has been removed, so its name is free for the FIFO, the
  // folder or the link.
  const Swap swaps[] = {
      {"a FIFO", "sub/notes.txt", [&] { ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0); }},
      {"a folder", "sub/notes.txt", [&] { std::filesystem::create_directory(target); }},
      {"a link out", "sub/notes.txt", [&] { std::filesystem::create_symlink(dir_ / "outside/notes.txt", target); }},
      {"its folder a link out", "sub/notes.txt", swap_folder},
      {"a document's folder a link out", "sub/report.pdf", swap_folder},
  };
  for (const auto& [what, path, swap] : swaps) {
    // After a folder swap, sub is a link. remove_all deletes the link itself and does not follow
    // it, so the files outside are still there for the next round.
    std::filesystem::remove_all(share_ / "held");
    std::filesystem::remove_all(sub);
    put("sub/notes.txt", "x");
    put("sub/report.pdf", report);
    const Json json{{"root", "docs"}, {"path", path}};
    const auto call = tools::parse("read", json);
    // Resolved while the path is still a regular file. The two assertions make sure the refusal
    // comes from opening and not from resolving.
    auto resolved = parvisel::policy::resolve(roots_, "docs", path);
    ASSERT_TRUE(resolved.has_value());
    ASSERT_TRUE(resolved->regular_file);
    std::filesystem::remove(share_ / path);
    swap();
    // read_resolved gets the outdated answer directly, which puts the swap exactly between the two
    // steps. Were the FIFO opened in the usual blocking way, the test would hang here, as no
    // writer ever comes.
    const std::string got = outcome(tools::read_resolved(*resolved, call));
    EXPECT_TRUE(got.starts_with("error: ")) << what << ": " << got;
    EXPECT_EQ(got.find("not shared"), std::string::npos) << what;
  }
}

// The same swap between resolving and opening inside one call, made by another process as fast as it
// can, as the window is too short to place it by hand: no read, list or fetch, nor the preview of an
// edit, ever sees past it.
TEST_F(ToolsTest, AFolderSwappedForALinkCarriesNoReadOutside) {
  // x/f exists on both sides with different text, so an answer shows which side it came from. The
  // second file has a name found only outside, which gives a listing away.
  dir_.write("outside/f", "not shared");
  dir_.write("outside/only-outside.txt", "");
  put("x/f", "plain");
  std::filesystem::create_directory_symlink(dir_ / "outside", share_ / "link");
  // The edit looks for "not", which the shared text "plain" lacks and the outside text has, so a
  // preview could only come from reading outside.
  const std::pair<const char*, std::function<std::string()>> calls[] = {
      {"read", [&] { return outcome(run("read", R"({"root":"docs","path":"x/f"})")); }},
      {"list", [&] { return outcome(run("list", R"({"root":"docs","path":"x"})")); }},
      {"fetch", [&] { return outcome(run("fetch", R"({"root":"docs","path":"x/f"})")); }},
      {"edit",
       [&] { return outcome(prepare("edit", R"({"root":"docs","path":"x/f","old_string":"not","new_string":"n"})")); }},
  };
  // fetch answers in base64, so the outside text is also looked for in that form.
  const std::string seen_outside[] = {"not shared", "only-outside.txt", parvisel::base64::encode("not shared")};
  // Counted per tool, so a failure names the tool and how often it happened. An entry appears only
  // with the first hit.
  std::map<std::string, int> outside;
  {
    // The block ends the swapper's life before the result is checked.
    const Swapper swapper(share_ / "x", share_ / "link");
    for (int i = 0; i < 1000; ++i)
      for (const auto& [tool, said] : calls) {
        // Whether a call succeeds is not checked, since the folder may be in either state at that
        // moment. Only what the answer contains matters.
        const std::string answer = said();
        for (const auto& seen : seen_outside)
          if (answer.find(seen) != std::string::npos) ++outside[tool];
      }
  }
  EXPECT_EQ(outside, (std::map<std::string, int>{}));
}

TEST_F(ToolsTest, ListShowsSharesOrOneFolderSorted) {
  roots_.push_back({"pics", (dir_.mkdir("pics")).string(), "read"});
  // Without a root, list names the shares and their modes instead of files.
  EXPECT_EQ(outcome(run("list", "{}")),
            R"({"shared":[{"root":"docs","mode":"careful"},{"root":"pics","mode":"read"}]})");

  // Names are sorted by byte value, so "B.md" comes before "a". The two private files are left out
  // but counted, the link is shown as a link and not followed, the pipe is a file without a size,
  // and the byte that is not UTF-8 becomes a replacement character.
  put("b.txt", "four");
  put("a/inner.txt", "x");
  put("B.md", "");
  put(".env", "SECRET=1");
  put("id_rsa", "key");
  put("caf\xe9.txt", "latin-1 name");
  std::filesystem::create_symlink(share_ / "b.txt", share_ / "link");
  ASSERT_EQ(::mkfifo((share_ / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(
      outcome(run("list", R"({"root":"docs"})")),
      R"({"path":"docs","entries":[)"
      R"({"name":"B.md","type":"file","size":0},{"name":"a","type":"dir"},{"name":"b.txt","type":"file","size":4},)"
      R"({"name":"caf�.txt","type":"file","size":12},{"name":"link","type":"link"},{"name":"pipe","type":"file"}],)"
      R"("private_hidden":2,"truncated":false})");
  EXPECT_EQ(
      outcome(run("list", R"({"root":"docs","path":"a/"})")),
      R"({"path":"docs/a","entries":[{"name":"inner.txt","type":"file","size":1}],"private_hidden":0,"truncated":false})");

  // The link points to a file inside the share, so it resolves and is refused for being a file,
  // like b.txt itself.
  const std::pair<const char*, const char*> refusals[] = {
      {R"({"root":"docs","path":"b.txt"})", "error: that is a file, not a folder"},
      {R"({"root":"docs","path":"link"})", "error: that is a file, not a folder"},
      {R"({"root":"docs","path":"../"})", "error: that path leaves the shared folder"},
      {R"({"root":"gone"})", "error: no shared folder by that name"},
  };
  for (const auto& [call, expected] : refusals) EXPECT_EQ(outcome(run("list", call)), expected) << call;
}

TEST_F(ToolsTest, ListStopsAtAThousandEntriesCountingPrivateOnes) {
  dir_.mkdir("share/many");
  // 1001 files and the private one make 1002 entries. The first thousand are .env and f0000 to
  // f0998, so 999 are shown. The four digits make the order of the names that of the numbers.
  for (int i = 0; i < 1001; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "many/f%04d", i);
    put(name, "");
  }
  put("many/.env", "");  // sorts first and takes one of the thousand places
  auto listed = run("list", R"({"root":"docs","path":"many"})");
  ASSERT_TRUE(listed.has_value()) << listed.error();
  const Json& entries = (*listed)["entries"];
  ASSERT_EQ(entries.size(), 999u);
  EXPECT_EQ(entries.front()["name"], "f0000");
  EXPECT_EQ(entries.back()["name"], "f0998");
  EXPECT_EQ((*listed)["private_hidden"], 1);
  EXPECT_EQ((*listed)["truncated"], true);
}

TEST_F(ToolsTest, ListLeavesOutWhatItCannotLookAt) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
  put("shut/a.txt", "x");
  // Readable but not searchable: the names can be listed, their details not looked up.
  std::filesystem::permissions(share_ / "shut", std::filesystem::perms::owner_read);
  auto listed = run("list", R"({"root":"docs","path":"shut"})");
  // The reverse case: the folder may be entered but its names not read, so the whole listing fails
  // with the system's reason.
  std::filesystem::permissions(share_ / "shut", std::filesystem::perms::owner_exec);
  auto closed = run("list", R"({"root":"docs","path":"shut"})");
  // Full rights come back before the checks, as the file inside could not be deleted without them.
  std::filesystem::permissions(share_ / "shut", std::filesystem::perms::owner_all);
  // An entry whose details cannot be had is dropped without a trace: it is neither counted as
  // private nor does it mark the list as truncated.
  EXPECT_EQ(outcome(listed), R"({"path":"docs/shut","entries":[],"private_hidden":0,"truncated":false})");
  EXPECT_EQ(outcome(closed), "error: Permission denied (os error 13)");
}

TEST_F(ToolsTest, FetchPassesTheTransferAnswerOn) {
  put("photo.png", std::string(kPngHead) + "rest");
  const std::string data = parvisel::base64::encode(std::string(kPngHead) + "rest");
  // The 16 bytes of the head and "rest" make 20, and all of it fits into one answer, so `done` is
  // true. This call, made for looking and from the start, also gets the mime type.
  EXPECT_EQ(
      outcome(run("fetch", R"({"root":"docs","path":"photo.png","purpose":"look"})")),
      R"({"path":"docs/photo.png","size":20,"offset":0,"data":")" + data + R"(","done":true,"mime":"image/png"})");
  // Offset 16 skips the head, so the data is just the last four bytes, "rest", in base64. `size`
  // remains that of the whole file, and no mime type is given.
  EXPECT_EQ(outcome(run("fetch", R"({"root":"docs","path":"photo.png","offset":16})")),
            R"({"path":"docs/photo.png","size":20,"offset":16,"data":"cmVzdA==","done":true})");
  EXPECT_EQ(outcome(run("fetch", R"({"path":"photo.png"})")), "error: fetch needs a root");
}
