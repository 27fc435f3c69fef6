/*
 * Checks two rules that work from their arguments alone: which text size a step leads to, and
 * whether two lists of shares differ. An empty result from the first means the size stays as it
 * is.
 */
#include "desktop/shell/settings_rules.hpp"

#include <gtest/gtest.h>

using parvisel::Root;
namespace shell = parvisel::shell;

// A size between two steps first snaps to the nearest: 1.345 counts as 1.35, so one step up gives
// 1.5. Zero counts as 1.0 and not as the smallest size, hence 1.1. A delta of 0 resets to 1.0, and
// steps past either end give nothing.
TEST(ShellTextSize, StepsAlongTheNineSizes) {
  struct Case {
    float from;
    int delta;
    std::optional<float> to;
  };
  for (const Case& c : std::initializer_list<Case>{{1.0f, 1, 1.1f},
                                                   {1.2f, 1, 1.35f},
                                                   {1.35f, -1, 1.2f},
                                                   {2.0f, 1, std::nullopt},
                                                   {0.8f, -1, std::nullopt},
                                                   {1.05f, 1, 1.1f},
                                                   {1.05f, -1, 0.9f},
                                                   {1.7f, 0, 1.0f},
                                                   {1.0f, 0, std::nullopt},
                                                   {0.0f, 1, 1.1f},
                                                   {1.345f, 1, 1.5f},
                                                   {2.0f, 0, 1.0f}}) {
    // Compared exactly, so the result must be the listed size itself and not a sum.
    EXPECT_EQ(shell::next_text_size(c.from, c.delta), c.to) << c.from << " " << c.delta;
  }
}

TEST(ShellShares, DifferByNameModeOrPathButNotBySeparators) {
  const std::vector<Root> running = {Root{"docs", "/home/a/docs", "ask"}, Root{"src", "/srv/src", "all"}};
  EXPECT_FALSE(shell::shares_differ(running, running));
  EXPECT_FALSE(shell::shares_differ(running, {Root{"docs", "/home/a//docs/", "ask"}, Root{"src", "/srv/src", "all"}}));
  EXPECT_TRUE(shell::shares_differ(running, {running[0]}));
  // Order matters: the same two shares swapped count as a change.
  EXPECT_TRUE(shell::shares_differ(running, {running[1], running[0]}));
  EXPECT_TRUE(shell::shares_differ(running, {Root{"docs", "/home/a/docs", "read"}, running[1]}));
  EXPECT_TRUE(shell::shares_differ(running, {Root{"doc", "/home/a/docs", "ask"}, running[1]}));
  EXPECT_TRUE(shell::shares_differ(running, {Root{"docs", "/home/a/docs2", "ask"}, running[1]}));
  EXPECT_TRUE(shell::shares_differ(running, {Root{"docs", "/home/a", "ask"}, running[1]}));
}
