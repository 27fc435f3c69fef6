#pragma once
// The fixture of every test that starts a chromium, itself or through the code under test. A headless
// chromium keeps two cores busy: tests/costs.cmake finds the fixtures derived from this one in the test
// sources and has ctest count each of their tests at two. A chromium started under ctest by a test
// counted at fewer is refused and fails that test (support/gtest/chromium_cost.cpp), so a suite that
// starts one on another fixture cannot go uncounted. A suite with a fixture of its own puts this around it
// (StartsChromium<AppTest>).
// Threading: as any gtest fixture.
#include <gtest/gtest.h>

namespace parvisel::test {

template <class Fixture = ::testing::Test>
class StartsChromium : public Fixture {};

}  // namespace parvisel::test
