// The range of a search's results asked of the browser for the agent's range of the page's own.
#include <gtest/gtest.h>

#include "core/browser/bar_nodes.hpp"

namespace parvisel::browser {
namespace {

TEST(SearchRange, PassesOverTheBarsResultsAndKeepsARefusedRangeRefused) {
  // Seven results, the bar's at places 0, 3 and 4: the page's own are at 1, 2, 5 and 6.
  const BarLedger::Search search{7, {0, 3, 4}};
  struct Case {
    std::int64_t from, to;
    std::int64_t asked_from, asked_to;
  };
  const Case cases[] = {
      {0, 1, 1, 2},
      {0, 2, 1, 3},
      {1, 3, 2, 6},
      {2, 4, 5, 7},
      {0, 4, 1, 7},
      // Past the page's own, as far past all results; an empty or backward range stays so.
      {0, 5, 1, 8},
      {4, 5, 7, 8},
      {2, 2, 5, 3},
      {3, 1, 6, 2},
      {0, 0, 1, 0},
      {-1, 2, -1, 3},
  };
  for (const Case& c : cases) {
    const auto [from, to] = search_range(search, c.from, c.to);
    EXPECT_EQ(from, c.asked_from) << c.from << ".." << c.to;
    EXPECT_EQ(to, c.asked_to) << c.from << ".." << c.to;
  }
}

}  // namespace
}  // namespace parvisel::browser
