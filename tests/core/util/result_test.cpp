#include "core/util/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace parvisel {
namespace {

Result<int> number(bool ok) {
  if (!ok) return fail("no number");
  return 7;
}

Status step(bool ok, int& ran) {
  ++ran;
  if (!ok) return fail("step failed");
  return {};
}

// Two values taken in turn: the first failure is returned unchanged and the rest is not reached.
Result<std::string> both(bool first, bool second, int& ran) {
  const int a = PARVISEL_TRY(number(first));
  PARVISEL_TRY(step(second, ran));
  PARVISEL_TRY(step(true, ran));
  return std::to_string(a);
}

TEST(Try, YieldsTheValueOrReturnsTheFirstFailure) {
  struct Case {
    bool first, second;
    std::string out;
    int ran;
  } cases[] = {
      {true, true, "7", 2},
      {false, true, "error: no number", 0},
      {true, false, "error: step failed", 1},
  };
  for (const auto& c : cases) {
    int ran = 0;
    const auto r = both(c.first, c.second, ran);
    EXPECT_EQ(r ? *r : "error: " + r.error(), c.out) << c.first << c.second;
    EXPECT_EQ(ran, c.ran) << c.first << c.second;
  }
}

// A move-only value is moved out, and the expression runs once even though the macro names it twice.
TEST(Try, MovesTheValueAndEvaluatesOnce) {
  int calls = 0;
  auto make = [&]() -> Result<std::unique_ptr<int>> {
    ++calls;
    return std::make_unique<int>(5);
  };
  auto take = [&]() -> Result<int> {
    std::unique_ptr<int> p = PARVISEL_TRY(make());
    return *p + 1;
  };
  const auto r = take();
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, 6);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace parvisel
