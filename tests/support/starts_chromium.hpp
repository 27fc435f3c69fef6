#pragma once
// The fixture of every test that starts a chromium, itself or through the code under test. A headless
// chromium keeps two cores busy: tests/costs.cmake finds the fixtures derived from this one in the test
// sources and has ctest count each of their tests at two. A chromium started under ctest by a test
// counted at fewer is refused and fails that test (support/gtest/chromium_cost.cpp), so a suite that
// starts one on another fixture cannot go uncounted.
// Threading: as any gtest fixture.
#include <gtest/gtest.h>

namespace parvisel::test {

class StartsChromium : public ::testing::Test {};

}  // namespace parvisel::test
