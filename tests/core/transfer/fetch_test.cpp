/*
 * Checks fetch, which answers one piece of a shared file as JSON: the path as shown, the file's
 * size, the piece's offset, its base64 data and whether it reaches the end. A caller goes through
 * a large file by asking again at the next offset until "done" is true. The tests write files
 * below the "work" share, compare answers or error texts, and cover the piece size, the size limit
 * and the path rules.
 */
#include "tests/core/transfer/transfer_fixture.hpp"

namespace parvisel::transfer::test {

namespace {

// The length is given because the bytes contain zeros; without it the string would end at the
// first one.
const std::string kPngHead("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);

}  // namespace

TEST_F(Transfer, FetchAnswersPiecesWithTheirPlaceInTheFile) {
  t.write("work/notes.txt", "hello");
  t.write("work/empty", "");
  t.write("work/pic.dat", kPngHead + "rest");
  t.write("work/named.png", "not really a png");
  struct Case {
    std::string path;
    std::uint64_t offset;
    std::string answer;
  };
  // Answers are compared as whole text, so key order counts too. An offset past the end is pulled
  // back to the size: 99 in a 5-byte file answers offset 5 with no data and "done" true, not an
  // error.
  const Case cases[] = {
      {"notes.txt", 0, R"({"path":"work/notes.txt","size":5,"offset":0,"data":"aGVsbG8=","done":true})"},
      {"notes.txt", 2, R"({"path":"work/notes.txt","size":5,"offset":2,"data":"bGxv","done":true})"},
      {"notes.txt", 99, R"({"path":"work/notes.txt","size":5,"offset":5,"data":"","done":true})"},
      {"empty", 0, R"({"path":"work/empty","size":0,"offset":0,"data":"","done":true})"},
      // A picture by its first bytes or by its name; "mime" only on the first piece.
      {"pic.dat", 0,
       R"({"path":"work/pic.dat","size":20,"offset":0,"data":"iVBORw0KGgoAAAANSUhEUnJlc3Q=","done":true,"mime":"image/png"})"},
      {"pic.dat", 16, R"({"path":"work/pic.dat","size":20,"offset":16,"data":"cmVzdA==","done":true})"},
      {"named.png", 0,
       R"({"path":"work/named.png","size":16,"offset":0,"data":"bm90IHJlYWxseSBhIHBuZw==","done":true,"mime":"image/png"})"},
  };
  for (const auto& c : cases) {
    auto r = fetch(roots, "work", c.path, c.offset);
    EXPECT_EQ(r ? json::dump(*r) : r.error(), c.answer) << c.path << " at " << c.offset;
  }
}

TEST_F(Transfer, FetchReadsFourMebibytesAtATime) {
  std::string bytes(kFetchPiece + 10, 'z');
  // Marks the first byte of the second piece, so a piece that began one byte early or late would
  // show.
  bytes[kFetchPiece] = 'A';
  t.write("work/big.bin", bytes);
  auto first = fetch(roots, "work", "big.bin", 0);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(base64::decode((*first)["data"].get<std::string>())->size(), kFetchPiece);
  EXPECT_EQ((*first)["done"], false);
  auto last = fetch(roots, "work", "big.bin", kFetchPiece);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(*base64::decode((*last)["data"].get<std::string>()), "Azzzzzzzzz");
  EXPECT_EQ((*last)["done"], true);
}

TEST_F(Transfer, FetchRefusesWhatIsNoFileOrTooLarge) {
  t.mkdir("work/folder");
  make_fifo(work / "pipe");  // must be refused, not read and waited on
  EXPECT_EQ(error_of(fetch(roots, "work", "folder", 0)), "that is not a file");
  EXPECT_EQ(error_of(fetch(roots, "work", "pipe", 0)), "that is not a file");
  // An empty path names the shared folder itself, which is a folder like any other.
  EXPECT_EQ(error_of(fetch(roots, "work", "", 0)), "that is not a file");

  // Sparse, so nothing of its size is written.
  const stdfs::path huge = t.write("work/huge.bin", "");
  // Three bytes over the limit is refused though both figures round to 200 MB in the message;
  // exactly the limit is accepted below.
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(kFetchMax + 3)), 0);
  EXPECT_EQ(error_of(fetch(roots, "work", "huge.bin", 0)),
            "that file is 200 MB; the most that can be copied is 200 MB");
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(kFetchMax)), 0);
  // Asking at the very end leaves nothing to read, so the accepted case stays cheap.
  EXPECT_TRUE(fetch(roots, "work", "huge.bin", kFetchMax));
}

TEST_F(Transfer, FetchGoesThroughThePathRules) {
  t.write("work/deep/report.txt", "r");
  t.write("work/.env", "KEY=1");
  stdfs::create_symlink(work / "deep" / "report.txt", work / "link.txt");
  // A link inside the share is followed and shown as where it leads.
  auto linked = fetch(roots, "work", "link.txt", 0);
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ((*linked)["path"], "work/deep/report.txt");

  // The file exists, so the refusal comes from its name and not from a failed lookup.
  EXPECT_EQ(error_of(fetch(roots, "work", ".env", 0)), "that is private and never shared");
  EXPECT_EQ(error_of(fetch(roots, "play", "report.txt", 0)), "no shared folder by that name");
  // Nothing has this name at the top of the share, and the error points to the file of the same
  // name further down.
  const std::string missing = error_of(fetch(roots, "work", "report.txt", 0));
  EXPECT_NE(missing.find("deep/report.txt"), std::string::npos) << missing;
}

}  // namespace parvisel::transfer::test
