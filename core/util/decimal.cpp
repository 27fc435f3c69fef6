#include "core/util/decimal.hpp"

#include <locale.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

namespace parvisel {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// How many characters of [p, last) spell word, ignoring case; 0 when they do not.
size_t spelled(const char* p, const char* last, std::string_view word) {
  if (static_cast<size_t>(last - p) < word.size()) return 0;
  for (size_t i = 0; i < word.size(); ++i)
    if (lower(p[i]) != word[i]) return 0;
  return word.size();
}

// The digits are converted by strtod in the "C" locale, so a ',' decimal point set by a library the
// process loads changes nothing. Made once, never freed.
locale_t c_locale() {
  static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
  return c;
}

template <class T>
std::from_chars_result read(const char* first, const char* last, T& value) {
  const char* p = first;
  const bool negative = p != last && *p == '-';
  if (negative) ++p;

  if (size_t n = spelled(p, last, "inf")) {
    p += n;
    if (size_t more = spelled(p, last, "inity")) p += more;
    value = negative ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
    return {p, std::errc{}};
  }
  if (size_t n = spelled(p, last, "nan")) {
    p += n;
    // "nan(chars)" takes the parenthesis only when it closes.
    if (p != last && *p == '(') {
      const char* q = p + 1;
      while (q != last && (is_digit(*q) || (lower(*q) >= 'a' && lower(*q) <= 'z') || *q == '_')) ++q;
      if (q != last && *q == ')') p = q + 1;
    }
    value = negative ? -std::numeric_limits<T>::quiet_NaN() : std::numeric_limits<T>::quiet_NaN();
    return {p, std::errc{}};
  }

  bool any_digit = false, nonzero = false;
  for (; p != last && is_digit(*p); ++p) any_digit = true, nonzero |= *p != '0';
  if (p != last && *p == '.') {
    ++p;
    for (; p != last && is_digit(*p); ++p) any_digit = true, nonzero |= *p != '0';
  }
  if (!any_digit) return {first, std::errc::invalid_argument};
  // An exponent without digits is not part of the number.
  if (p != last && lower(*p) == 'e') {
    const char* q = p + 1;
    if (q != last && (*q == '+' || *q == '-')) ++q;
    if (q != last && is_digit(*q)) {
      while (q != last && is_digit(*q)) ++q;
      p = q;
    }
  }

  const std::string text(first, p);
  T parsed;
  if constexpr (std::is_same_v<T, float>)
    parsed = strtof_l(text.c_str(), nullptr, c_locale());
  else
    parsed = strtod_l(text.c_str(), nullptr, c_locale());
  if (std::isinf(parsed) || (parsed == 0 && nonzero)) return {p, std::errc::result_out_of_range};
  value = parsed;
  return {p, std::errc{}};
}

}  // namespace

std::from_chars_result floating_from_chars(const char* first, const char* last, double& value) {
  return read(first, last, value);
}

std::from_chars_result floating_from_chars(const char* first, const char* last, float& value) {
  return read(first, last, value);
}

}  // namespace parvisel
