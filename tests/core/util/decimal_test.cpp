/*
 * Checks floating_from_chars against two references: a table of texts with the expected result for
 * double and for float, and, where the library has its own reader, std::from_chars on random
 * texts. read() turns one call into a Read, and expect_same() compares two of them, so both tests
 * judge the characters used, the error code and the value in the same way.
 */
#include "core/util/decimal.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <system_error>

namespace {

using parvisel::floating_from_chars;

constexpr double kInf = std::numeric_limits<double>::infinity();
// 42 is exact in float and in double, so it comes back from T unchanged and can be compared bit
// for bit.
constexpr double kNotRead = 42;  // left in place when nothing is read

// The outcome of one reading. The value is widened to double, which is exact for a float, so both
// types share one comparison.
struct Read {
  std::ptrdiff_t used;
  std::errc ec;
  double value;
};

template <class T>
Read read(std::string_view text) {
  // Set beforehand, so that a reader which writes to the value on failure is noticed.
  T value = static_cast<T>(kNotRead);
  const auto [end, ec] = floating_from_chars(text.data(), text.data() + text.size(), value);
  return {end - text.data(), ec, static_cast<double>(value)};
}

void expect_same(const Read& got, const Read& want, std::string_view text, const char* type) {
  EXPECT_EQ(got.used, want.used) << type << " " << text;
  EXPECT_EQ(got.ec, want.ec) << type << " " << text;
  // NaN has many bit patterns and is not equal to itself, so just its being NaN and its sign are
  // compared.
  if (std::isnan(want.value)) {
    EXPECT_TRUE(std::isnan(got.value)) << type << " " << text;
    EXPECT_EQ(std::signbit(got.value), std::signbit(want.value)) << type << " " << text;
  } else {
    // Bit for bit, so -0 is not 0.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got.value), std::bit_cast<std::uint64_t>(want.value))
        << type << " " << text << ": " << got.value << " against " << want.value;
  }
}

TEST(Decimal, ReadsWhatTheStandardReaderReads) {
  const auto kOut = std::errc::result_out_of_range;
  const auto kBad = std::errc::invalid_argument;
  const auto kOk = std::errc{};
  const double NAN_ = std::numeric_limits<double>::quiet_NaN();
  // Float has its own column because its range and rounding differ. 3.5e38 is above the largest
  // float, about 3.403e38, but fits a double. 1e-46 is less than half the smallest float, about
  // 1.4e-45, so it would round to zero and is out of range. For double, 4e-324 rounds up to the
  // smallest value, about 4.94e-324, while 2e-324 is under half of it. 0e99999 is a true zero and
  // so no error.
  struct Case {
    std::string_view text;
    // Float values are written as float constants where rounding matters: 1e-5f widened to double
    // is not the double 1e-5. The used count shows where reading stopped: "1e+" uses 1 because the
    // exponent has no digit, "infin" uses 3 because "inf" is the longest whole word, and
    // "nan(a-b)" uses 3 because "-" may not stand inside the brackets.
    Read as_double, as_float;
  } cases[] = {
      {"1", {1, kOk, 1}, {1, kOk, 1}},
      {"-0", {2, kOk, -0.0}, {2, kOk, -0.0}},
      {"0.25", {4, kOk, 0.25}, {4, kOk, 0.25}},
      {"1e5", {3, kOk, 1e5}, {3, kOk, 1e5}},
      {"1E+5", {4, kOk, 1e5}, {4, kOk, 1e5}},
      {"1e-5", {4, kOk, 1e-5}, {4, kOk, 1e-5f}},
      {"1e0005", {6, kOk, 1e5}, {6, kOk, 1e5}},
      {".5", {2, kOk, 0.5}, {2, kOk, 0.5}},
      {"-.5", {3, kOk, -0.5}, {3, kOk, -0.5}},
      {"1.", {2, kOk, 1}, {2, kOk, 1}},
      {"00012", {5, kOk, 12}, {5, kOk, 12}},
      // Nearest value, not a twice-rounded one.
      {"0.1000000000000000055511151231257827", {36, kOk, 0.1}, {36, kOk, 0.1f}},
      {"1.00000005960464477539062", {25, kOk, 1.00000005960464477539062}, {25, kOk, 1.0f}},
      {"9999999999999999999999999", {25, kOk, 1e25}, {25, kOk, 1e25f}},
      // What stops the number is left unread.
      {"1e", {1, kOk, 1}, {1, kOk, 1}},
      {"1e+", {1, kOk, 1}, {1, kOk, 1}},
      {"1.5x", {3, kOk, 1.5}, {3, kOk, 1.5}},
      {"0x10", {1, kOk, 0}, {1, kOk, 0}},
      {"1_000", {1, kOk, 1}, {1, kOk, 1}},
      {"3H", {1, kOk, 3}, {1, kOk, 3}},
      // Huge and tiny: out of range where it rounds to infinity or to zero, the value untouched.
      {"1e999", {5, kOut, kNotRead}, {5, kOut, kNotRead}},
      {"-1e999", {6, kOut, kNotRead}, {6, kOut, kNotRead}},
      {"1e-999", {6, kOut, kNotRead}, {6, kOut, kNotRead}},
      {"3.5e38", {6, kOk, 3.5e38}, {6, kOut, kNotRead}},
      {"3.4e38", {6, kOk, 3.4e38}, {6, kOk, 3.4e38f}},
      {"1e-40", {5, kOk, 1e-40}, {5, kOk, 1e-40f}},
      {"1e-46", {5, kOk, 1e-46}, {5, kOut, kNotRead}},
      {"4e-324", {6, kOk, 4e-324}, {6, kOut, kNotRead}},
      {"2e-324", {6, kOut, kNotRead}, {6, kOut, kNotRead}},
      {"0e99999", {7, kOk, 0}, {7, kOk, 0}},
      // The words.
      {"inf", {3, kOk, kInf}, {3, kOk, kInf}},
      {"-INF", {4, kOk, -kInf}, {4, kOk, -kInf}},
      {"infinity", {8, kOk, kInf}, {8, kOk, kInf}},
      {"infin", {3, kOk, kInf}, {3, kOk, kInf}},
      {"nan", {3, kOk, NAN_}, {3, kOk, NAN_}},
      {"-nan", {4, kOk, -NAN_}, {4, kOk, -NAN_}},
      {"NaN(abc_1)", {10, kOk, NAN_}, {10, kOk, NAN_}},
      {"nan(", {3, kOk, NAN_}, {3, kOk, NAN_}},
      {"nan(a-b)", {3, kOk, NAN_}, {3, kOk, NAN_}},
      // Junk.
      {"", {0, kBad, kNotRead}, {0, kBad, kNotRead}},
      {"+1", {0, kBad, kNotRead}, {0, kBad, kNotRead}},
      {" 1", {0, kBad, kNotRead}, {0, kBad, kNotRead}},
      {".", {0, kBad, kNotRead}, {0, kBad, kNotRead}},
      {"-", {0, kBad, kNotRead}, {0, kBad, kNotRead}},
      {"e5", {0, kBad, kNotRead}, {0, kBad, kNotRead}},
      {"in", {0, kBad, kNotRead}, {0, kBad, kNotRead}},
      {",5", {0, kBad, kNotRead}, {0, kBad, kNotRead}},
  };
  for (const auto& c : cases) {
    expect_same(read<double>(c.text), c.as_double, c.text, "double");
    expect_same(read<float>(c.text), c.as_float, c.text, "float");
  }
}

// Only the given range is read, even where the byte after it would continue the number.
TEST(Decimal, StopsAtTheEndOfTheRange) {
  const std::string text = "12.5e3";
  double value = 0;
  // The range ends after "12.5". A reader that looked further would take "e3" as well and give
  // 12500.
  const auto [end, ec] = floating_from_chars(text.data(), text.data() + 4, value);
  EXPECT_EQ(ec, std::errc{});
  EXPECT_EQ(end, text.data() + 4);
  EXPECT_EQ(value, 12.5);
}

#if defined(__cpp_lib_to_chars)
// Where the standard library reads floating point itself, many made-up numbers read the same both ways.
template <class T>
Read standard(std::string_view text) {
  // The same starting value as in read(), so a value left untouched by both readers compares
  // equal.
  T value = static_cast<T>(kNotRead);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return {end - text.data(), ec, static_cast<double>(value)};
}

TEST(Decimal, AgreesWithTheStandardReader) {
  // The fixed seed repeats the same texts with the same library, so a failure can be reproduced.
  std::mt19937 random(2024);
  // Joined at random, the pieces give whole numbers, broken ones and exponents near the limits of
  // both types. "-" is listed twice and so comes up twice as often.
  const std::string_view pieces[] = {"-", "0",  "1",   "5",   "9",    "000",  "123456789", ".",     "e",     "E", "+",
                                     "-", "e3", "e-4", "e38", "e-39", "e-45", "e308",      "e-310", "e-324", "x"};
  // Both ends of the distribution are included, hence the minus one.
  std::uniform_int_distribution<size_t> pick(0, std::size(pieces) - 1), length(1, 8);
  for (int i = 0; i < 20000; ++i) {
    std::string text;
    for (size_t n = length(random); n > 0; --n) text += pieces[pick(random)];
    expect_same(read<double>(text), standard<double>(text), text, "double");
    expect_same(read<float>(text), standard<float>(text), text, "float");
    // Stops at the first text that differs, so one fault does not fill the log with thousands of
    // lines.
    if (HasFailure()) return;
  }
}
#endif

}  // namespace
