/*
 * Checks that names_compare_folded is true on Apple systems and false elsewhere, and that a
 * FoldedNamesForTest changes the answer only while it lives.
 */
#include "core/platform/names.hpp"

#include <gtest/gtest.h>

namespace platform = parvisel::platform;

TEST(NamesCompareFolded, AnswersForThisSystemUnlessATestSetsIt) {
#ifdef __APPLE__
  const bool here = true;
#else
  const bool here = false;
#endif
  EXPECT_EQ(platform::names_compare_folded(), here);
  for (bool folded : {true, false}) {
    platform::FoldedNamesForTest answer(folded);
    EXPECT_EQ(platform::names_compare_folded(), folded);
  }
  EXPECT_EQ(platform::names_compare_folded(), here);
}
