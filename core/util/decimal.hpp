#pragma once
// Decimal text to floating point, as std::from_chars reads it, on every standard library: the same
// grammar (an optional '-', digits with an optional point and exponent, inf, infinity, nan, nan(...); no
// '+', no blanks, no hex), the same nearest value, and result_out_of_range for what rounds to infinity
// or to zero. Independent of the C locale.
#include <charconv>

namespace parvisel {

std::from_chars_result floating_from_chars(const char* first, const char* last, double& value);
std::from_chars_result floating_from_chars(const char* first, const char* last, float& value);

}  // namespace parvisel
