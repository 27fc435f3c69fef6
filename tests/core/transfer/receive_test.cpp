/*
 * Checks how pieces of an incoming file are gathered in a part file named after the transfer id.
 * receive takes base64 text, while send takes the plain bytes. A piece must start where the part
 * file ends, except that offset 0 always begins the transfer again. The tests look at both the
 * answer and the disk, since a refusal must also leave the right files behind.
 */
#include "tests/core/transfer/transfer_fixture.hpp"

#include <cerrno>

#include "core/util/syserr.hpp"

namespace parvisel::transfer::test {

TEST_F(Transfer, TransferIdsAreAsciiLettersDigitsAndDashesUpToSixtyFour) {
  // The id becomes a file name, so separators and dots must not get through. The last entry is
  // built with its length to keep the zero byte inside it.
  const std::string refused[] = {
      "", "a_b", "a.b", "../x", "a/b", std::string(65, 'a'), "caf\xc3\xa9", "a b", std::string("a\0b", 3)};
  for (const auto& id : refused) {
    EXPECT_EQ(error_of(part_path(id)), "a transfer id is letters, digits and dashes") << id;
    EXPECT_EQ(error_of(send(id, 0, "x")), "a transfer id is letters, digits and dashes") << id;
  }
  EXPECT_FALSE(stdfs::exists(incoming())) << "a refused id creates nothing";

  // 64 characters is the longest id accepted; 65 is among the refused ones above.
  const std::string longest(64, 'Q');
  EXPECT_EQ(part_path(longest).value(), incoming() / (longest + ".part"));
  EXPECT_EQ(part_path("Ab-09").value(), incoming() / "Ab-09.part");
  EXPECT_TRUE(send(longest, 0, "x"));
}

TEST_F(Transfer, PiecesAppendInOrderAndOffsetZeroStartsOver) {
  auto received = [&](std::uint64_t offset, std::string_view bytes) {
    auto r = send("t-1", offset, bytes);
    return r ? json::dump(*r) : r.error();
  };
  EXPECT_EQ(received(0, "abcd"), R"({"transfer":"t-1","received":4})");
  EXPECT_EQ(received(4, "efgh"), R"({"transfer":"t-1","received":8})");
  EXPECT_EQ(received(8, "ijkl"), R"({"transfer":"t-1","received":12})");
  // Sending a piece a second time is refused like a gap is, and the error names the byte to carry
  // on from. The contents checked below show that neither refusal wrote anything.
  EXPECT_EQ(received(4, "efgh"), "expected the piece at byte 12, got 4");
  EXPECT_EQ(received(13, "m"), "expected the piece at byte 12, got 13");
  EXPECT_EQ(parvisel::test::slurp(part("t-1")), "abcdefghijkl");

  EXPECT_EQ(received(0, "xy"), R"({"transfer":"t-1","received":2})");
  EXPECT_EQ(parvisel::test::slurp(part("t-1")), "xy");
  // An empty piece is a piece: it starts the transfer of an empty file.
  EXPECT_EQ(received(0, ""), R"({"transfer":"t-1","received":0})");
  EXPECT_TRUE(stdfs::exists(part("t-1")));
  EXPECT_EQ(stdfs::file_size(part("t-1")), 0u);
}

TEST_F(Transfer, FirstPieceMustStartAtZero) {
  EXPECT_EQ(error_of(send("fresh", 5, "abc")), "expected the piece at byte 0, got 5");
  // A refused first piece must not leave an empty part file, which would look like a started
  // transfer.
  EXPECT_FALSE(stdfs::exists(part("fresh")));
}

TEST_F(Transfer, PieceThatIsNotStrictBase64ChangesNothing) {
  ASSERT_TRUE(send("b", 0, "held"));
  // In turn: padding missing, a space, a trailing newline, leftover bits that are not zero ("9"
  // where "8" is right), a character of the URL alphabet, and one "=" too many.
  for (std::string data : {"aGVsbG8", "aGVs bG8=", "aGVsbG8=\n", "aGVsbG9=", "aGVs-G8=", "aGVsbG8=="}) {
    EXPECT_EQ(error_of(receive("b", 4, data)), "the piece is not base64") << data;
    // Offset 0 normally discards what is held, so the piece has to be decoded before the old part
    // is cleared, or bad data would lose "held".
    EXPECT_EQ(error_of(receive("b", 0, data)), "the piece is not base64") << data;
  }
  EXPECT_EQ(parvisel::test::slurp(part("b")), "held");
}

TEST_F(Transfer, SixtyFourMebibytesInAllIsTheLimit) {
  // Sparse part files stand for what earlier pieces brought.
  const std::uint64_t almost = kReceiveMax - 4;
  auto held = [&](std::string_view id) {
    ASSERT_TRUE(send(id, 0, "a"));
    // Truncating to a larger size extends the file without writing it, leaving room for just 4
    // more bytes: "1234" fits and "12345" does not.
    ASSERT_EQ(::truncate(part(id).c_str(), static_cast<off_t>(almost)), 0);
  };
  held("exact");
  auto r = send("exact", almost, "1234");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ((*r)["received"], kReceiveMax);
  EXPECT_EQ(stdfs::file_size(part("exact")), kReceiveMax);

  held("over");
  EXPECT_EQ(error_of(send("over", almost, "12345")), "the most that can be saved at once is 64 MB");
  // Going over the limit drops the whole part file, so that transfer can only begin again from 0.
  EXPECT_FALSE(stdfs::exists(part("over")));
  EXPECT_TRUE(stdfs::exists(part("exact"))) << "another transfer is never touched";
}

TEST_F(Transfer, PartFileThatIsNoRegularFileIsNeverWrittenThrough) {
  ASSERT_TRUE(stdfs::create_directories(incoming()));
  const stdfs::path outside = t.write("outside.txt", "keep");
  make_fifo(part("pipe"));
  stdfs::create_symlink(outside, part("link"));
  // The inner folder keeps this one from being empty, so it cannot simply be removed to make way
  // for a part file.
  stdfs::create_directories(part("folder") / "inside");
  struct stat st{};
  // lstat measures the name itself; for a link that is the length of its target path. Sending at
  // that offset means a wrong offset cannot be the reason for the refusal.
  const auto size_of = [&](std::string_view id) {
    EXPECT_EQ(::lstat(part(id).c_str(), &st), 0);
    return static_cast<std::uint64_t>(st.st_size);
  };
  // Pieces that carry on, at what the name's own size asks for: refused in plain words.
  EXPECT_EQ(error_of(send("pipe", 3, "abc")), kPartNotAFile);
  EXPECT_EQ(error_of(send("link", size_of("link"), "abc")), kPartNotAFile);
  EXPECT_EQ(error_of(send("folder", size_of("folder"), "abc")), kPartNotAFile);
  EXPECT_EQ(parvisel::test::slurp(outside), "keep");
  // A piece at 0 starts over in a file of its own; a folder there cannot be cleared.
  for (const char* id : {"pipe", "link"}) {
    auto started = send(id, 0, "abc");
    ASSERT_TRUE(started) << id << ": " << started.error();
    EXPECT_EQ(parvisel::test::slurp(part(id)), "abc") << id;
    // Reading the contents would follow a link, so only lstat proves that the name now belongs to
    // a regular file.
    ASSERT_EQ(::lstat(part(id).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << id;
  }
  EXPECT_EQ(error_of(send("folder", 0, "abc")), kPartNotAFile);
  // Checked again because starting over at 0 must replace the link, not empty the file it leads
  // to.
  EXPECT_EQ(parvisel::test::slurp(outside), "keep");
}

}  // namespace parvisel::transfer::test
