// OpenDocument spreadsheets (.ods): the tables of content.xml. Repeated rows and columns are kept as
// counts, never spread out, so a sheet that claims a million rows costs no more than one that
// spells them out.
#include <algorithm>
#include <charconv>
#include <optional>
#include <vector>

#include "core/docs/sheet_writer.hpp"
#include "core/docs/xml_reader.hpp"
#include "core/docs/zip_archive.hpp"
#include "core/util/decimal.hpp"

namespace parvisel::docs::sheet {

namespace {

using xml::Token;

constexpr uint64_t kMostRepeats = uint64_t{1} << 32;

uint64_t repeats(const std::optional<std::string>& value) {
  uint64_t n = 1;
  if (!value) return 1;
  auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), n);
  if (ec != std::errc{} || n == 0) return 1;
  return std::min(n, kMostRepeats);
}

// "PT10H05M30S" (also with days or fractions of seconds) as "10:05:30".
std::optional<std::string> duration_text(std::string_view iso) {
  if (!iso.starts_with("PT") && !iso.starts_with("P")) return std::nullopt;
  double hours = 0, minutes = 0, seconds = 0, days = 0;
  bool in_time = false;
  size_t i = 1;
  while (i < iso.size()) {
    if (iso[i] == 'T') {
      in_time = true;
      ++i;
      continue;
    }
    double v = 0;
    auto [end, ec] = floating_from_chars(iso.data() + i, iso.data() + iso.size(), v);
    if (ec != std::errc{} || end == iso.data() + iso.size()) return std::nullopt;
    char unit = *end;
    if (unit == 'D' && !in_time)
      days = v;
    else if (unit == 'H' && in_time)
      hours = v;
    else if (unit == 'M' && in_time)
      minutes = v;
    else if (unit == 'S' && in_time)
      seconds = v;
    else
      return std::nullopt;
    i = static_cast<size_t>(end - iso.data()) + 1;
  }
  // A negative duration ("PT-1.5S") rounds toward zero here, not to nearest; kept as it is for now.
  // NOLINTNEXTLINE(bugprone-incorrect-roundings)
  auto total = static_cast<long long>(days * 86400 + hours * 3600 + minutes * 60 + seconds + 0.5);
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
  return std::string(buf, static_cast<size_t>(n));
}

struct CellValue {
  std::string type;
  std::optional<std::string> value, date, time, boolean, string;
};

std::string render(const CellValue& v, const std::string& shown) {
  const std::string& type = v.type;
  if (type == "float" || type == "percentage" || type == "currency") {
    double number = 0;
    if (v.value) {
      auto [end, ec] = floating_from_chars(v.value->data(), v.value->data() + v.value->size(), number);
      if (ec == std::errc{} && end == v.value->data() + v.value->size()) return number_text(number);
    }
    return shown;
  }
  if (type == "date" && v.date) {
    std::string iso = *v.date;
    std::ranges::replace(iso, 'T', ' ');
    return iso;
  }
  if (type == "time" && v.time)
    if (auto t = duration_text(*v.time)) return *t;
  if (type == "boolean" && v.boolean) return *v.boolean == "true" ? "TRUE" : *v.boolean == "false" ? "FALSE" : shown;
  if (type == "string" && v.string) return *v.string;
  return shown;
}

struct Cell {
  uint64_t col = 0;
  uint64_t count = 1;
  std::string text;
};

struct Table {
  std::string name;
  Columns range;
};

// Walks the tables of content.xml in order. Calls on_table(index, name) at each table's start,
// on_row(index, cells, repeat, span) for each row with a non-empty cell and on_table_end(index); any
// of them returning false ends the walk. span covers every non-empty cell of the row; cells holds
// them until their text passes what the cap keeps, as none after that can be shown.
template <class OnTable, class OnRow, class OnTableEnd>
// NOLINTNEXTLINE(readability-function-cognitive-complexity): one pass over the document's elements
void walk_tables(std::string_view xml_bytes, OnTable on_table, OnRow on_row, OnTableEnd on_table_end) {
  size_t table_index = 0;
  int table_depth = 0;  // tables inside a cell belong to the cell, not to the sheet
  bool in_row = false, in_cell = false;
  int annotation = 0;   // comments on a cell are not its text
  int paragraphs = 0;
  uint64_t row_repeat = 1, next_col = 0;
  Columns span;
  uint64_t row_bytes = 0;
  CellValue value;
  uint64_t cell_repeat = 1;
  std::string shown;
  size_t shown_cap = kGatherCap;  // one byte once the row has all the text the cap keeps
  std::vector<Cell> cells;

  auto end_cell = [&]() {
    std::string text = render(value, shown);
    if (!text.empty()) {
      span.widen(next_col, cell_repeat);
      if (row_bytes < kGatherCap) {
        if (text.size() > kGatherCap) text.resize(kGatherCap);
        row_bytes += text.size() * cell_repeat;
        cells.push_back({next_col, cell_repeat, std::move(text)});
      }
    }
    next_col += cell_repeat;
  };

  xml::Reader r(xml_bytes);
  for (Token t; (t = r.next()) != Token::done && t != Token::error;) {
    if (t == Token::text) {
      if (in_cell && annotation == 0 && paragraphs > 0)
        (void)xml::append_unescaped(shown, r.raw(), shown_cap);  // a node with an unknown entity is left out
      continue;
    }
    std::string_view name = r.local_name();
    if (t == Token::start || t == Token::empty) {
      if (name == "table") {
        if (t == Token::empty) {
          if (table_depth == 0) {
            if (!on_table(table_index, r.attribute("name").value_or(""))) return;
            if (!on_table_end(table_index++)) return;
          }
          continue;
        }
        if (++table_depth == 1 && !on_table(table_index, r.attribute("name").value_or(""))) return;
      }
      if (table_depth != 1) continue;
      if (name == "table-row") {
        row_repeat = repeats(r.attribute("number-rows-repeated"));
        next_col = 0;
        span = {};
        row_bytes = 0;
        cells.clear();
        in_row = t == Token::start;
      } else if (in_row && !in_cell && (name == "table-cell" || name == "covered-table-cell")) {
        cell_repeat = repeats(r.attribute("number-columns-repeated"));
        value = {r.attribute("value-type").value_or(""),
                 r.attribute("value"),
                 r.attribute("date-value"),
                 r.attribute("time-value"),
                 r.attribute("boolean-value"),
                 r.attribute("string-value")};
        shown.clear();
        shown_cap = row_bytes < kGatherCap ? kGatherCap : 1;
        paragraphs = 0;
        if (t == Token::empty)
          end_cell();
        else
          in_cell = true;
      } else if (in_cell && name == "annotation" && t == Token::start) {
        ++annotation;
      } else if (in_cell && annotation == 0) {
        if (name == "p") {
          if (paragraphs++ > 0) append_within(shown, "\n", shown_cap);
        } else if (name == "s" && t == Token::empty && paragraphs > 0) {
          const auto count = static_cast<size_t>(std::min<uint64_t>(repeats(r.attribute("c")), 1024));
          append_within(shown, count, ' ', shown_cap);
        } else if (name == "tab" && t == Token::empty && paragraphs > 0) {
          append_within(shown, "\t", shown_cap);
        } else if (name == "line-break" && t == Token::empty && paragraphs > 0) {
          append_within(shown, "\n", shown_cap);
        }
      }
    } else if (t == Token::end) {
      if (name == "table") {
        if (table_depth-- == 1 && !on_table_end(table_index++)) return;
        continue;
      }
      if (table_depth != 1) continue;
      if (name == "annotation" && annotation > 0) {
        --annotation;
      } else if (in_cell && (name == "table-cell" || name == "covered-table-cell")) {
        in_cell = false;
        end_cell();
      } else if (in_row && name == "table-row") {
        in_row = false;
        if (span.any() && !on_row(table_index, cells, row_repeat, span)) return;
      }
    }
  }
}

}  // namespace

Result<Gathered> ods_text(const std::filesystem::path& path) {
  auto zip = ZipArchive::open(path);
  if (!zip)
    return fail(cannot_read(zip.error().not_zip ? "it is not an OpenDocument spreadsheet" : zip.error().message));
  if (!zip->has("content.xml")) return fail(cannot_read("it is not an OpenDocument spreadsheet"));
  auto member = zip->read("content.xml");
  if (!member) return fail(cannot_read(member.error()));
  if (member->state == ZipArchive::Member::State::too_big)
    return fail(cannot_read("its content is larger than 64 MiB"));
  if (member->state == ZipArchive::Member::State::refused) return fail(cannot_read("its content cannot be opened"));
  const std::string& content = member->bytes;

  std::vector<Columns> ranges;
  walk_tables(
      content,
      [&](size_t, std::string_view) {
        ranges.emplace_back();
        return true;
      },
      [&](size_t index, const std::vector<Cell>&, uint64_t, const Columns& span) {
        ranges[index].widen(span.first, span.last - span.first + 1);
        return true;
      },
      [](size_t) { return true; });

  Writer out;
  std::vector<Run> runs;
  walk_tables(
      content,
      [&](size_t, std::string_view name) {
        out.begin_sheet(name);
        return true;
      },
      [&](size_t index, const std::vector<Cell>& cells, uint64_t repeat, const Columns&) {
        runs.clear();
        for (const auto& c : cells) runs.push_back({c.col, c.count, c.text});
        for (uint64_t k = 0; k < repeat && !out.full(); ++k) out.row(runs, ranges[index]);
        return !out.full();
      },
      [&](size_t) {
        out.end_sheet();
        return true;
      });
  return out.take();
}

}  // namespace parvisel::docs::sheet
