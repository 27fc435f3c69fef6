/*
 * Turns a cell's number into the text its format calls for. builtin_format and format_code sort a
 * format into one of the Shown forms, and shown_text then hands the value to the plain, date or
 * elapsed rendering. A value those last two cannot place falls back to number_text, so it still
 * appears as a number. No state is kept between calls.
 */
#include "core/docs/number_format.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace parvisel::docs::sheet {

namespace {

// The last day a workbook date can name, 9999-12-31.
constexpr double kLastSerial = 2958466;
// What a spreadsheet keeps of a number; the digits past them are the noise of binary fractions.
constexpr int kSignificantDigits = 15;

// Hours are not wrapped at 24, so 129600 seconds give 36:00:00; callers pass a count that is not
// negative.
std::string clock_text(long long seconds) {
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  return std::string(buf, static_cast<size_t>(std::max(n, 0)));
}

std::string elapsed_text(double days) {
  if (!std::isfinite(days) || std::fabs(days) > kLastSerial) return number_text(days);
  const auto seconds = std::llround(std::fabs(days) * 86400.0);
  // The sign depends on the rounded seconds, so a tiny negative such as -0.000001 days shows
  // 00:00:00 without a minus.
  return (days < 0 && seconds > 0 ? "-" : "") + clock_text(seconds);
}

std::string date_text(double serial, bool base_1904, Shown shown) {
  if (!std::isfinite(serial) || serial < 0 || serial > kLastSerial) return number_text(serial);
  double whole = std::floor(serial);
  auto seconds = static_cast<long long>(std::llround((serial - whole) * 86400.0));
  auto days = static_cast<long long>(whole);
  // Rounding can fill the day: 1.999999 leaves 86399.9136 seconds, which round to 86400 and become
  // day 2 at 00:00:00.
  if (seconds >= 86400) {
    seconds -= 86400;
    ++days;
  }
  // Returned before the calendar work, so serial 60 still has a time of day.
  if (shown == Shown::time) return clock_text(seconds);
  using namespace std::chrono;
  sys_days base;
  if (base_1904) {
    base = sys_days(year{1904} / January / 1);
  } else {
    // The 1900 system counts a 29 February 1900 that never was: serial 60.
    if (days == 60) return number_text(serial);
    // Serials below 60 count from 31 December, so 1 is 1900-01-01; later ones count from a day
    // earlier to absorb the phantom day, so 61 is 1900-03-01.
    base = sys_days(year{1899} / December / (days < 60 ? 31 : 30));
  }
  year_month_day ymd{base + std::chrono::days{days}};
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  std::string text(buf, static_cast<size_t>(std::max(n, 0)));
  if (shown == Shown::both) text += ' ' + clock_text(seconds);
  return text;
}

// "[h]", "[mm]", "[SS]": a count of hours, minutes or seconds that does not wrap into days.
bool elapsed_unit(std::string_view inner) {
  if (inner.empty()) return false;
  const char unit = static_cast<char>(inner[0] | 0x20);
  if (unit != 'h' && unit != 'm' && unit != 's') return false;
  for (char c : inner)
    if ((c | 0x20) != unit) return false;
  return true;
}

}  // namespace

Shown builtin_format(unsigned id) {
  if ((id >= 14 && id <= 17) || (id >= 27 && id <= 36) || (id >= 50 && id <= 58)) return Shown::date;
  if ((id >= 18 && id <= 21) || id == 45 || id == 47) return Shown::time;
  if (id == 22) return Shown::both;
  if (id == 46) return Shown::elapsed;  // [h]:mm:ss
  return Shown::number;
}

Shown format_code(std::string_view code) {
  bool date = false, time = false, month = false;
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == ';') break;
    if (c == '"') {
      size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) break;
      i = close;
    } else if (c == '\\' || c == '_' || c == '*') {
      // Skips the character the mark applies to, so the d in \d is not taken for a day.
      ++i;
    } else if (c == '[') {
      size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) break;
      if (elapsed_unit(code.substr(i + 1, close - i - 1))) return Shown::elapsed;
      i = close;  // a colour, a condition or a locale
    } else {
      switch (c | 0x20) {
        case 'd':
        case 'y': date = true; break;
        case 'h':
        case 's': time = true; break;
        case 'm': month = true; break;
        default: break;
      }
    }
  }
  // With an h or s present an m adds nothing, as in h:mm; without one it means a month, so mmm
  // alone is a date.
  if (month && !time) date = true;
  if (date && time) return Shown::both;
  if (date) return Shown::date;
  if (time) return Shown::time;
  return Shown::number;
}

std::string number_text(double value) {
  if (value == 0) return "0";  // -0 too
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, kSignificantDigits);
  if (ec != std::errc{}) return {};
  return std::string(buf, end);
}

std::string shown_text(double value, Shown shown, bool base_1904) {
  switch (shown) {
    case Shown::number: return number_text(value);
    case Shown::elapsed: return elapsed_text(value);
    case Shown::date:
    case Shown::time:
    case Shown::both: return date_text(value, base_1904, shown);
  }
  return number_text(value);
}

}  // namespace parvisel::docs::sheet
