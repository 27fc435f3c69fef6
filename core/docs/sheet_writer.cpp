#include "core/docs/sheet_writer.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

namespace parvisel::docs::sheet {

void Writer::begin_sheet(std::string_view name) {
  text_ += "## ";
  text_ += name;
  text_ += '\n';
}

void Writer::tabs(uint64_t n) {
  // A wide range of empty cells cannot grow the text past what the cap keeps.
  const uint64_t room = text_.size() > kTextCap ? 0 : kTextCap + 1 - text_.size();
  text_.append(static_cast<size_t>(std::min(n, room)), '\t');
}

void Writer::row(std::span<const Run> runs, const Columns& columns) {
  if (runs.empty() || !columns.any()) return;
  uint64_t at = 0;  // the column, counted from the range's first, that the text has reached
  for (const Run& run : runs) {
    for (uint64_t k = 0; k < run.count; ++k) {
      const uint64_t col = run.col + k - columns.first;
      if (col > at) tabs(col - at);
      at = col;
      text_ += run.text;
      if (full()) return;
    }
  }
  tabs(columns.last - columns.first - at);
  text_ += '\n';
}

std::string number_text(double value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc{}) return {};
  return std::string(buf, end);
}

std::string serial_date_text(double serial, bool base_1904, DateParts parts) {
  if (!std::isfinite(serial) || serial < 0 || serial > 2958466) return number_text(serial);
  double whole = std::floor(serial);
  auto seconds = static_cast<long long>(std::llround((serial - whole) * 86400.0));
  auto days = static_cast<long long>(whole);
  if (seconds >= 86400) {
    seconds -= 86400;
    ++days;
  }
  using namespace std::chrono;
  sys_days base;
  if (base_1904) {
    base = sys_days(year{1904} / January / 1);
  } else {
    // The 1900 system counts a 29 February 1900 that never was: serial 60.
    if (days == 60 && parts != DateParts::time) return number_text(serial);
    base = sys_days(year{1899} / December / (days < 60 ? 31 : 30));
  }
  year_month_day ymd{base + std::chrono::days{days}};
  char buf[48];
  int n = 0;
  if (parts == DateParts::date)
    n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", int(ymd.year()), unsigned(ymd.month()), unsigned(ymd.day()));
  else if (parts == DateParts::time)
    n = std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60, seconds % 60);
  else
    n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02lld:%02lld:%02lld", int(ymd.year()), unsigned(ymd.month()),
                      unsigned(ymd.day()), seconds / 3600, seconds / 60 % 60, seconds % 60);
  return std::string(buf, static_cast<size_t>(std::max(n, 0)));
}

}  // namespace parvisel::docs::sheet
