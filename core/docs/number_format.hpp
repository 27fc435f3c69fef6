#pragma once
// How a workbook's number formats turn a cell's number into text: plain numbers, dates, times of day
// and elapsed durations. Shared by the readers of .xlsx and .xls; pure functions, safe on any thread.
#include <string>
#include <string_view>

namespace parvisel::docs::sheet {

// What a number format shows of a number.
enum class Shown {
  number,
  date,     // a serial day number as "YYYY-MM-DD"
  time,     // its time of day as "HH:MM:SS"
  both,     // "YYYY-MM-DD HH:MM:SS"
  elapsed,  // a duration in days as hours, minutes and seconds, days kept: 1.5 is "36:00:00"
};

// The form of a built-in format, by the id both workbook formats give it.
Shown builtin_format(unsigned id);
// The form of a format code, judged by the letters of its first section outside quotes, escapes
// and brackets; a bracketed [h], [mm] or [ss] makes it a duration.
Shown format_code(std::string_view code);

// A number in general form as a spreadsheet shows it: at most 15 significant digits, no trailing zeros
// (1.2*3 is 3.6, not 3.5999999999999996).
std::string number_text(double value);
// A number as its format shows it; dates count days from 1900 (with its phantom 29 February) or
// from 1904. A number no date can stand for is shown as a number.
std::string shown_text(double value, Shown shown, bool base_1904);

}  // namespace parvisel::docs::sheet
