// The part files of transfers together: capped across transfers, and abandoned ones cleared away.
#include <fcntl.h>

#include "core/transfer/incoming.hpp"
#include "tests/core/transfer/transfer_fixture.hpp"

namespace parvisel::transfer::test {
namespace {

// A part file of that apparent size, without writing its bytes.
void sparse_part(const stdfs::path& path, std::uint64_t size) {
  stdfs::create_directories(path.parent_path());
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  ::close(fd);
}

TEST_F(Transfer, PartFilesTogetherStayUnderTheCap) {
  sparse_part(part("a"), kPartsMax / 2);
  sparse_part(part("b"), kPartsMax / 2 - 8);
  auto refused = receive_within_cap("c", 0, base64::encode("twelve bytes"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(
      refused.error(),
      "files still being received may hold at most 512 MB together; save the ones already sent before sending more");
  EXPECT_FALSE(stdfs::exists(part("c")));
  // A transfer that starts over gives back what it held.
  EXPECT_TRUE(receive_within_cap("b", 0, base64::encode("twelve bytes")));
  EXPECT_TRUE(receive_within_cap("c", 0, base64::encode("small")));
  // Its own bytes so far count once, not twice.
  EXPECT_TRUE(receive_within_cap("c", 5, base64::encode("more")));
}

TEST_F(Transfer, AbandonedPartFilesAreRemoved) {
  ASSERT_TRUE(send("old", 0, "left behind"));
  ASSERT_TRUE(send("new", 0, "still coming"));
  const struct timespec two_days_ago[2] = {{::time(nullptr) - 2L * 86400, 0}, {::time(nullptr) - 2L * 86400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, part("old").c_str(), two_days_ago, 0), 0);
  stdfs::create_symlink(part("old"), part("link"));
  remove_stale_parts();
  EXPECT_FALSE(stdfs::exists(part("old")));
  EXPECT_TRUE(stdfs::exists(part("new")));
  EXPECT_TRUE(stdfs::is_symlink(part("link")));  // not a part file: left alone
}

}  // namespace
}  // namespace parvisel::transfer::test
