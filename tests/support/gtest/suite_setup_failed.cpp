// gtest reports the tests of a suite whose SetUpTestSuite failed as skipped, and ctest counts a skip as
// no failure: each such test fails here instead, with the set-up's reason printed above it.
#include <gtest/gtest.h>

namespace {

class SuiteSetUpFailed : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& test) override {
    const ::testing::TestSuite* suite = ::testing::UnitTest::GetInstance()->current_test_suite();
    if (suite != nullptr && suite->ad_hoc_test_result().Failed())
      ADD_FAILURE_AT(test.file(), test.line())
          << "the set-up of " << test.test_suite_name() << " failed (its reason is above): this test could not run";
  }
};

const bool suite_setup_failed_listened = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new SuiteSetUpFailed);
  return true;
}();

}  // namespace
