// The end of the activity log as the switcher reads it, and the handed files it offers.
#include "desktop/shell/switcher_sources.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <utime.h>

#include <atomic>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"

namespace parvisel::shell {
namespace {

using Lines = std::vector<std::string>;

// bytes is the whole log file, lines the most lines to return, and max_bytes how much of the
// file's end may be read.
struct TailCase {
  const char* name;
  std::string bytes;
  std::size_t lines;
  std::size_t max_bytes;
  Lines expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in a failure
// instead of a dump of the struct.
void PrintTo(const TailCase& c, std::ostream* os) { *os << c.name; }

class LogTail : public testing::TestWithParam<TailCase> {};

TEST_P(LogTail, NewestLinesFirst) {
  const TailCase& c = GetParam();
  test::TempDir dir;
  EXPECT_EQ(log_tail(dir.write("log.jsonl", c.bytes), c.lines, c.max_bytes), c.expected);
}

// In the cut case the file has 11 bytes and the last 7 are "\nbb\ncc\n", so only bb and cc are
// sure to be whole. In the long-line case the last 50 of 101 bytes hold no line start, so nothing
// is returned.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogTail,
    testing::Values(TailCase{"whole file", "a\nb\r\nc\n", 10, 1 << 20, {"c", "b", "a"}},
                    TailCase{"last line still being written", "a\nb", 10, 1 << 20, {"b", "a"}},
                    TailCase{"only the newest", "a\nb\nc\n", 2, 1 << 20, {"c", "b"}},
                    TailCase{"a line cut by the byte bound is left out", "aaaa\nbb\ncc\n", 10, 7, {"cc", "bb"}},
                    TailCase{"one line longer than the bound", std::string(100, 'x') + "\n", 10, 50, {}},
                    TailCase{"empty", "", 10, 1 << 20, {}}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores here, so "whole file" becomes
      // "whole_file".
      std::string name = info.param.name;
      for (char& ch : name) {
        // isalnum is undefined for negative values, which a plain char may hold.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(LogTailPlace, FifoOrFolderGivesNothingWithoutWaiting) {
  test::TempDir dir;
  // A plain open of a FIFO for reading blocks until a writer appears.
  ASSERT_EQ(::mkfifo((dir / "log.jsonl").c_str(), 0600), 0);
  EXPECT_TRUE(log_tail(dir / "log.jsonl", 10, 1 << 20).empty()) << "a writer that never comes must not hold it";
  EXPECT_TRUE(log_tail(dir.mkdir("folder"), 10, 1 << 20).empty());
  EXPECT_TRUE(log_tail(dir / "missing", 10, 1 << 20).empty());
}

TEST(HandedFiles, NewestFirstFromAtMostThirty) {
  test::TempDir dir;
  for (int i = 0; i < 35; ++i) {
    const auto file = dir.write(std::to_string(i % 3) + "/f" + std::to_string(i), "x");
    // Files written in a quick loop may share a timestamp, so each gets its own: f0 at 1000 up to
    // f34 at 1034.
    const struct utimbuf at{1000 + i, 1000 + i};
    ASSERT_EQ(::utime(file.c_str(), &at), 0);
  }
  dir.write("loose.txt", "a file beside the stamp folders is no stamp folder");
  // f34 is in folder 1 because 34 % 3 is 1. The newest thirty are f34 down to f5, and leaving out
  // f34 gives 29 items from f33 to f5.
  std::set<std::string> listed{(dir / "1/f34").string()};
  std::atomic<bool> stop{false};
  const auto items = handed_files(dir.path(), listed, stop);
  ASSERT_EQ(items.size(), 29u) << "the one already listed counts towards the thirty";
  EXPECT_EQ(items.front().title, "f33");
  EXPECT_EQ(items.back().title, "f5");
  EXPECT_EQ(items.front().detail, "handed");
}

}  // namespace
}  // namespace parvisel::shell
