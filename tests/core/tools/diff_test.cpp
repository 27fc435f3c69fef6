#include "core/tools/diff.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

#include "core/tools/line_diff.hpp"
#include "core/util/process.hpp"
#include "tests/support/temp_dir.hpp"

namespace tools = parvisel::tools;
namespace process = parvisel::process;
using parvisel::test::TempDir;

namespace {

// GNU diff -u (--minimal) on the same texts, headers named as ours.
std::string gnu_diff(const TempDir& dir, const std::optional<std::string>& old_text, const std::string& new_text) {
  auto old_file = old_text ? dir.write("old", *old_text) : std::filesystem::path("/dev/null");
  auto new_file = dir.write("new", new_text);
  auto r = process::run({"diff", "-u", "--minimal", "--label", old_text ? "a/f" : "/dev/null", "--label", "b/f",
                         old_file.string(), new_file.string()});
  EXPECT_TRUE(r.has_value());
  return r ? r->out : "";
}

// The old text with our diff applied by GNU patch.
std::string patched(const TempDir& dir, const std::string& old_text, const std::string& patch_text) {
  auto target = dir.write("target", old_text);
  auto patch_file = dir.write("change.patch", patch_text);
  auto r = process::run({"patch", "-s", "-f", "--no-backup-if-mismatch", target.string(), patch_file.string()});
  EXPECT_TRUE(r.has_value());
  EXPECT_EQ(r->exit_code, 0) << r->out << r->err << patch_text;
  return parvisel::test::slurp(target);
}

// Whether exactly one set of kept line pairs makes a shortest edit (counted up to 2).
bool shortest_edit_unique(std::string_view a_text, std::string_view b_text) {
  auto a = tools::split_lines(a_text);
  auto b = tools::split_lines(b_text);
  const size_t n = a.size(), m = b.size();
  std::vector<std::vector<int>> len(n + 1, std::vector<int>(m + 1, 0)), count(n + 1, std::vector<int>(m + 1, 1));
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m; j-- > 0;) {
      const bool pair = a[i] == b[j];
      len[i][j] = std::max({len[i + 1][j], len[i][j + 1], pair ? len[i + 1][j + 1] + 1 : 0});
      long c = 0;
      if (pair && len[i + 1][j + 1] + 1 == len[i][j]) c += count[i + 1][j + 1];
      if (len[i + 1][j] == len[i][j]) c += count[i + 1][j];
      if (len[i][j + 1] == len[i][j]) c += count[i][j + 1];
      if (len[i + 1][j + 1] == len[i][j]) c -= count[i + 1][j + 1];
      count[i][j] = static_cast<int>(std::min(c, 2L));
    }
  }
  return count[0][0] == 1;
}

std::string numbered(int from, int to, std::initializer_list<int> changed = {}) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    bool c = std::find(changed.begin(), changed.end(), i) != changed.end();
    out += (c ? "changed " : "line ") + std::to_string(i) + "\n";
  }
  return out;
}

}  // namespace

TEST(UnifiedDiff, WritesHeadersRangesAndMissingNewlines) {
  EXPECT_EQ(tools::diff("f", std::string_view("same\n"), "same\n"), "");
  EXPECT_EQ(tools::diff("f", std::nullopt, ""), "");
  EXPECT_EQ(tools::diff("docs/n.txt", std::nullopt, "a\nb\n"),
            "--- /dev/null\n+++ b/docs/n.txt\n@@ -0,0 +1,2 @@\n+a\n+b\n");
  EXPECT_EQ(tools::diff("f", std::string_view("a\nb\n"), ""), "--- a/f\n+++ b/f\n@@ -1,2 +0,0 @@\n-a\n-b\n");
  EXPECT_EQ(tools::diff("f", std::string_view("a"), "b"),
            "--- a/f\n+++ b/f\n@@ -1 +1 @@\n-a\n\\ No newline at end of file\n+b\n\\ No newline at end of file\n");
  EXPECT_EQ(tools::diff("f", std::string_view("x\ny"), "x\ny\n"),
            "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n x\n-y\n\\ No newline at end of file\n+y\n");
  EXPECT_EQ(tools::diff("f", std::string_view("a\r\nb\r\n"), "a\nb\r\n"),
            "--- a/f\n+++ b/f\n@@ -1,2 +1,2 @@\n-a\r\n+a\n b\r\n");
}

TEST(UnifiedDiff, HunksMatchGnuDiffAroundTheJoiningDistance) {
  TempDir dir;
  const std::string old_text = numbered(1, 40);
  const std::vector<std::string> news = {
      numbered(1, 40, {10, 17}),      // six unchanged lines between: one hunk
      numbered(1, 40, {10, 18}),      // seven: two hunks
      numbered(1, 40, {1, 40}),       // context clipped at both ends
      numbered(1, 40, {2, 3, 4, 39}),  numbered(1, 38),                // lines removed at the end
      "new first\n" + numbered(1, 40),
  };
  for (const auto& new_text : news) EXPECT_EQ(tools::diff("f", old_text, new_text), gnu_diff(dir, old_text, new_text));
  EXPECT_NE(tools::diff("f", old_text, news[0]).find("@@ -7,14 +7,14 @@"), std::string::npos);
}

TEST(UnifiedDiff, RandomTextsRoundTripThroughPatchAndMatchGnuWhenTheEditIsUnique) {
  TempDir dir;
  std::mt19937 rng(20240611);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto random_text = [&](int max_lines) {
    static const char* words[] = {"a", "b", "c", "d", "e", "  f", ""};
    std::string t;
    int lines = pick(max_lines + 1);
    for (int i = 0; i < lines; ++i) t += std::string(words[pick(7)]) + "\n";
    if (!t.empty() && pick(4) == 0) t.pop_back();  // no newline at the end
    return t;
  };
  auto mutate = [&](const std::string& t) {
    auto lines = tools::split_lines(t);
    std::vector<std::string> out(lines.begin(), lines.end());
    for (int k = pick(4); k >= 0; --k) {
      size_t at = out.empty() ? 0 : static_cast<size_t>(pick(static_cast<int>(out.size()) + 1));
      switch (pick(3)) {
        case 0:
          out.insert(out.begin() + static_cast<long>(at), std::string(1, static_cast<char>('a' + pick(8))) + "\n");
          break;
        case 1:
          if (at < out.size()) out.erase(out.begin() + static_cast<long>(at));
          break;
        default:
          if (at < out.size()) out[at] = "x" + out[at];
      }
    }
    std::string joined;
    for (const auto& l : out) joined += l;
    return joined;
  };

  int compared = 0;
  for (int round = 0; round < 200; ++round) {
    std::string old_text = random_text(14);
    std::string new_text = round % 2 ? mutate(old_text) : random_text(14);
    const bool absent = round % 37 == 0;
    const std::string ours = tools::diff("f", absent ? std::nullopt : std::optional<std::string_view>(old_text),
                                         new_text);
    if (absent) old_text.clear();
    if (old_text == new_text) {
      EXPECT_EQ(ours, "");
      continue;
    }
    EXPECT_EQ(patched(dir, old_text, ours), new_text) << ours;
    if (shortest_edit_unique(old_text, new_text)) {
      ++compared;
      EXPECT_EQ(ours, gnu_diff(dir, absent ? std::nullopt : std::optional<std::string>(old_text), new_text))
          << "old:\n"
          << old_text << "\nnew:\n"
          << new_text;
    }
  }
  EXPECT_GT(compared, 50) << compared;
}

TEST(UnifiedDiff, LongDiffsAndTextsAreCutWithANote) {
  const std::string exact(65536, 'a');
  EXPECT_EQ(tools::cut_head(exact), exact);
  EXPECT_EQ(tools::cut_head(exact + "b"), exact + "\n… (1 more bytes not shown)");
  const std::string split = std::string(65535, 'a') + "é";  // the character would straddle the cut
  EXPECT_EQ(tools::cut_head(split), std::string(65535, 'a') + "\n… (2 more bytes not shown)");

  std::string big;
  for (int i = 0; i < 20000; ++i) big += "line " + std::to_string(i) + "\n";
  const std::string d = tools::diff("f", std::nullopt, big);
  EXPECT_TRUE(d.starts_with("--- /dev/null\n+++ b/f\n@@ -0,0 +1,20000 @@\n+line 0\n"));
  const size_t full = std::string("--- /dev/null\n+++ b/f\n@@ -0,0 +1,20000 @@\n").size() + 20000 + big.size();
  EXPECT_TRUE(d.ends_with("\n… (" + std::to_string(full - 65536) + " more bytes not shown)"))
      << d.substr(d.size() - 80);
}

TEST(UnifiedDiff, ReorderedLongTextsStillGiveAConsistentEdit) {
  // Thousands of lines moved about cost the search most; past its bound it must still end, and the
  // lines it keeps must pair up in order.
  std::vector<std::string> a, b;
  for (int i = 0; i < 30000; ++i) a.push_back("row " + std::to_string(i * 7919L % 5000) + "\n");
  for (int i = 0; i < 30000; ++i) b.push_back("row " + std::to_string(i * 104729L % 5000) + "\n");
  std::vector<std::string_view> av(a.begin(), a.end()), bv(b.begin(), b.end());
  const auto edit = tools::diff_lines(av, bv);
  std::vector<std::string_view> kept_a, kept_b;
  for (size_t i = 0; i < av.size(); ++i)
    if (!edit.deleted[i]) kept_a.push_back(av[i]);
  for (size_t j = 0; j < bv.size(); ++j)
    if (!edit.inserted[j]) kept_b.push_back(bv[j]);
  EXPECT_EQ(kept_a, kept_b);
  EXPECT_GT(kept_a.size(), 250u);  // a shortest edit keeps 300 (diff --minimal)
}

TEST(UnifiedDiff, ALargeRewriteOfRepeatedLinesEndsAndStillApplies) {
  // 4 MiB of lines from a small set, moved about: the search stops at its work budget and replaces
  // what is left, which must still be an exact edit.
  std::string old_text, new_text;
  for (long i = 0; i < 100000; ++i) old_text += "entry " + std::to_string(i * 7919L % 3000) + " of the list\n";
  for (long i = 0; i < 100000; ++i) new_text += "entry " + std::to_string(i * 104729L % 3000) + " of the list\n";
  const auto a = tools::split_lines(old_text), b = tools::split_lines(new_text);
  const auto edit = tools::diff_lines(a, b);
  std::vector<std::string_view> kept_a, kept_b;
  for (size_t i = 0; i < a.size(); ++i)
    if (!edit.deleted[i]) kept_a.push_back(a[i]);
  for (size_t j = 0; j < b.size(); ++j)
    if (!edit.inserted[j]) kept_b.push_back(b[j]);
  EXPECT_EQ(kept_a, kept_b);
}

namespace {

// Lines of one-digit numbers: they pair up in countless ways, the search's worst case.
std::string digit_lines(std::mt19937& rng, long lines, unsigned digits) {
  std::string out;
  for (long i = 0; i < lines; ++i) out += std::to_string(rng() % digits) + "\n";
  return out;
}

// Whether the lines an edit keeps pair up in order, which makes it an exact edit.
bool exact(std::string_view old_text, std::string_view new_text, size_t* kept = nullptr) {
  const auto a = tools::split_lines(old_text), b = tools::split_lines(new_text);
  const auto edit = tools::diff_lines(a, b);
  std::vector<std::string_view> kept_a, kept_b;
  for (size_t i = 0; i < a.size(); ++i)
    if (!edit.deleted[i]) kept_a.push_back(a[i]);
  for (size_t j = 0; j < b.size(); ++j)
    if (!edit.inserted[j]) kept_b.push_back(b[j]);
  if (kept != nullptr) *kept = kept_a.size();
  return kept_a == kept_b;
}

}  // namespace

TEST(UnifiedDiff, WorstCasesOfTheSearchStayExact) {
  std::mt19937 rng(5);
  // Small enough for the whole diff to fit the preview, large enough to use up the search's budget.
  TempDir dir;
  for (unsigned digits : {2u, 10u}) {
    const std::string old_text = digit_lines(rng, 8000, digits), new_text = digit_lines(rng, 8000, digits);
    const std::string d = tools::diff("f", old_text, new_text);
    ASSERT_LT(d.size(), tools::kPreviewLimit) << digits;
    EXPECT_EQ(patched(dir, old_text, d), new_text) << digits;
  }
  // Up to the 2 MiB a change may have: unrelated texts, and a text shuffled.
  EXPECT_TRUE(exact(digit_lines(rng, 60000, 10), digit_lines(rng, 60000, 10)));
  const std::string old_text = digit_lines(rng, 1 << 20, 10);
  auto lines = tools::split_lines(old_text);
  std::shuffle(lines.begin(), lines.end(), rng);
  std::string shuffled;
  for (auto l : lines) shuffled += l;
  EXPECT_TRUE(exact(old_text, shuffled));
}

TEST(UnifiedDiff, ManyMovesInALongTextStillGiveAShortestEdit) {
  // 6000 swapped pairs of lines cost the search more than it may spend; lines found once on each side
  // still pair up, so the edit stays as short as can be: one line of each pair moves.
  std::vector<std::string> lines;
  for (int i = 0; i < 60000; ++i) lines.push_back("line " + std::to_string(i) + "\n");
  std::string old_text, new_text;
  for (const auto& l : lines) old_text += l;
  for (size_t i = 0; i < lines.size(); i += 10) std::swap(lines[i], lines[i + 1]);
  for (const auto& l : lines) new_text += l;
  size_t kept = 0;
  EXPECT_TRUE(exact(old_text, new_text, &kept));
  EXPECT_EQ(kept, 54000u);
}

TEST(UnifiedDiff, LinesMadeToCollideInTheHashDoNotStallIt) {
  // The agent writes the new text, so it can fill it with distinct lines of one hash value. The
  // standard library's string hash is a public function; build such lines for it.
  constexpr std::uint64_t mul = 0xc6a4a7935bd1e995ull;
  std::uint64_t inverse = mul;
  for (int i = 0; i < 6; ++i) inverse *= 2 - mul * inverse;
  auto shift_mix = [](std::uint64_t v) { return v ^ (v >> 47); };
  auto mix = [&](std::uint64_t k) { return shift_mix(k * mul) * mul; };
  auto unmix = [&](std::uint64_t v) { return shift_mix(v * inverse) * inverse; };
  const std::uint64_t start = 0xc70f6907ull ^ (17 * mul);  // the state before the first 8 bytes
  std::vector<std::string> lines;
  for (std::uint64_t n = 10000000; lines.size() < 240000; ++n) {
    const std::string head = std::to_string(n);  // 8 bytes
    std::uint64_t k1;
    std::memcpy(&k1, head.data(), 8);
    const std::uint64_t k2 = unmix(((start ^ mix(k1)) * mul) ^ 0x5a5a5a5a5a5a5a5aull);
    std::string line = head + std::string(reinterpret_cast<const char*>(&k2), 8) + "\n";
    if (line.find('\n') == 16) lines.push_back(std::move(line));
  }
  const std::hash<std::string_view> hash;
  if (hash(lines[0]) != hash(lines[1])) GTEST_SKIP() << "this standard library hashes strings another way";

  // Just under 2 MiB each, every hundredth line replaced.
  std::string old_text, new_text;
  for (size_t i = 0; i < 120000; ++i) old_text += lines[i];
  for (size_t i = 0; i < 120000; ++i) new_text += lines[i % 100 == 0 ? 120000 + i : i];
  // In a child process that an alarm ends, in case it stalls.
  EXPECT_EXIT(
      {
        alarm(60);
        size_t kept = 0;
        std::_Exit(exact(old_text, new_text, &kept) && kept == 118800 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}
