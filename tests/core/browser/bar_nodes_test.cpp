// The range of a search's results asked of the browser for the agent's range of the page's own.
#include <gtest/gtest.h>

#include <limits>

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
      // Numbers the browser does not read as its own (32-bit) go to it as they are: it refuses them.
      {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int64_t>::max()},
      {0, std::int64_t{1} << 40, 0, std::int64_t{1} << 40},
  };
  for (const Case& c : cases) {
    const auto [from, to] = search_range(search, c.from, c.to);
    EXPECT_EQ(from, c.asked_from) << c.from << ".." << c.to;
    EXPECT_EQ(to, c.asked_to) << c.from << ".." << c.to;
  }
}

// The agent can have the browser tell it the children of as many nodes as a page holds: the ledger keeps
// those told of or changed last, and forgets the rest.
TEST(BarLedger, FollowsChildrenWithinABound) {
  BarLedger ledger;
  const auto parents = static_cast<std::int64_t>(BarLedger::kParentsKept);
  for (std::int64_t p = 1; p <= parents; ++p) ledger.told_children(p, {{p * 10, true}});
  ledger.told_inserted(1, 10, {11, true});  // the first changes last
  ledger.told_children(parents + 1, {{7, false}, {8, true}});
  EXPECT_EQ(ledger.shown_up_to(1, 11), 11);
  EXPECT_EQ(ledger.shown_up_to(2, 20), std::nullopt);
  EXPECT_EQ(ledger.shown_up_to(parents + 1, 7), 0);
  EXPECT_EQ(ledger.shown(parents + 1, 8), true);

  // One list longer than all that is kept: it is not followed, and took the room of the others.
  ledger.told_children(parents + 2, std::vector<BarLedger::Child>(BarLedger::kChildrenKept + 1, {5, true}));
  EXPECT_EQ(ledger.shown(parents + 2, 5), std::nullopt);
  EXPECT_EQ(ledger.shown(parents + 1, 8), std::nullopt);
}

}  // namespace
}  // namespace parvisel::browser
