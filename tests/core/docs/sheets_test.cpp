/*
 * Checks how zipped XML spreadsheets and the older binary .xls become plain text. The zipped
 * workbooks are built here from XML strings in a temporary directory, the .xls workbooks come from
 * the test data directory, and the extracted text is compared whole. A sheet becomes a "## name"
 * line, its rows with tabs between cells, and a blank line. Later tests cover failure reasons and
 * input that expands enormously, where the output must stop at docs::kTextCap; two such files are
 * read in a forked child so that memory growth can be measured.
 */
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/docs/extract.hpp"
#include "core/docs/limits.hpp"
#include "core/docs/number_format.hpp"
#include "tests/core/docs/zip_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/support/paths.hpp"

namespace docs = parvisel::docs;
using parvisel::test::TempDir;
using parvisel::test::write_zip;

namespace {

const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

// Writes the workbook whose expected text is kXlsxText, so the two must change together.
void write_xlsx(const std::filesystem::path& path) {
  // A sheet is found through its r:id, not its sheetId: "Sheet 3" has sheetId 5 but rId4. Hidden
  // must still appear in the text, while Chart (not a worksheet) and Gone (its part is not in the
  // archive) must leave no trace, not even a heading.
  const std::string workbook = "<workbook xmlns:r=\"" + kRel +
                               "\"><workbookPr/><sheets>"
                               "<sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/>"
                               "<sheet name=\"Hidden\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"/>"
                               "<sheet name=\"Chart\" sheetId=\"3\" r:id=\"rId3\"/>"
                               "<sheet name=\"Gone\" sheetId=\"4\" r:id=\"rId7\"/>"
                               "<sheet name=\"Sheet 3\" sheetId=\"5\" r:id=\"rId4\"/>"
                               "</sheets></workbook>";
  // Targets are relative to xl/ except the one for rId4, which starts with a slash and counts from
  // the root of the archive. Both forms have to resolve.
  const std::string rels =
      "<Relationships>"
      "<Relationship Id=\"rId1\" Type=\"" +
      kRel +
      "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"" +
      kRel +
      "worksheet\" Target=\"worksheets/sheet2.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"" +
      kRel +
      "chartsheet\" Target=\"chartsheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId4\" Type=\"" +
      kRel +
      "worksheet\" Target=\"/xl/worksheets/sheet3.xml\"/>"
      "<Relationship Id=\"rId5\" Type=\"" +
      kRel +
      "sharedStrings\" Target=\"sharedStrings.xml\"/>"
      "<Relationship Id=\"rId6\" Type=\"" +
      kRel +
      "styles\" Target=\"styles.xml\"/>"
      "<Relationship Id=\"rId7\" Type=\"" +
      kRel +
      "worksheet\" Target=\"worksheets/missing.xml\"/>"
      "</Relationships>";
  // Cells refer to these four strings by index, 0 to 3. The last one joins its two runs into "Kan
  // ji" and leaves out the phonetic text "kana".
  const std::string strings =
      "<sst><si><t>Name</t></si><si><t>Qty</t></si><si><t>Fish &amp; chips</t></si>"
      "<si><r><t>Kan</t></r><r><t xml:space=\"preserve\"> ji</t></r><rPh sb=\"0\" eb=\"1\"><t>kana</t></rPh></si></sst>";
  // A cell's s attribute is an index into cellXfs: 1 is a date, 2 is hh:mm, 3 a percentage, 4 is
  // [h]:mm and 5 the built-in format 46. The entry in cellStyleXfs must not be counted; if it
  // were, s="1" would land on format 0 and C3 would show 45356 instead of 2024-03-05.
  const std::string styles =
      "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"hh:mm\"/>"
      "<numFmt numFmtId=\"165\" formatCode=\"[h]:mm\"/></numFmts>"
      "<cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"10\"/>"
      "<xf numFmtId=\"165\"/><xf numFmtId=\"46\"/></cellXfs></styleSheet>";
  // Row 2 holds just a styled empty cell and a reference to string 99 of four, so it must add no
  // line at all. Formula cells show the stored result, never the formula.
  const std::string sheet1 =
      "<worksheet><dimension ref=\"A1:D5\"/><sheetData>"
      "<row r=\"1\"><c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c>"
      "<c r=\"C1\" t=\"inlineStr\"><is><t>When</t></is></c></row>"
      "<row r=\"2\"><c r=\"A2\" s=\"1\"/><c r=\"B2\" t=\"s\"><v>99</v></c></row>"
      "<row r=\"3\"><c r=\"A3\" t=\"s\"><v>2</v></c><c r=\"B3\"><v>3.5</v></c><c r=\"C3\" s=\"1\"><v>45356</v></c></row>"
      "<row r=\"4\"><c r=\"C4\" t=\"e\"><f>1/0</f><v>#DIV/0!</v></c></row>"
      "<row r=\"5\"><c r=\"A5\" t=\"s\"><v>3</v></c><c r=\"B5\" t=\"b\"><v>1</v></c>"
      "<c r=\"D5\" t=\"str\"><f>A1&amp;\"x\"</f><v>Namex</v></c></row>"
      "</sheetData></worksheet>";
  // The data starts at B2, and the text starts there too, without a leading tab. Times are
  // fractions of a day: 0.75 under hh:mm is 18:00:00, 1.5208333333333333 under [h]:mm is 36.5
  // hours or 36:30:00, and 2.5 under format 46 is 60:00:00. The percentage stays 0.25.
  const std::string sheet2 =
      "<worksheet><sheetData><row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>hidden text</t></is></c>"
      "<c r=\"C2\" s=\"2\"><v>0.75</v></c><c r=\"D2\" s=\"3\"><v>0.25</v></c>"
      "<c r=\"E2\" s=\"4\"><v>1.5208333333333333</v></c><c r=\"F2\" s=\"5\"><v>2.5</v></c></row>"
      "</sheetData></worksheet>";
  write_zip(path, {
                      {"[Content_Types].xml", "<Types/>"},
                      {"_rels/.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + kRel +
                                          "officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
                      {"xl/workbook.xml", workbook},
                      {"xl/_rels/workbook.xml.rels", rels},
                      {"xl/sharedStrings.xml", strings},
                      {"xl/styles.xml", styles},
                      {"xl/worksheets/sheet1.xml", sheet1},
                      {"xl/worksheets/sheet2.xml", sheet2},
                      {"xl/worksheets/sheet3.xml", "<worksheet><sheetData/></worksheet>"},
                      {"xl/chartsheets/sheet1.xml", "<chartsheet/>"},
                  });
}

// Rows are padded to the width of their sheet: Sheet1 reaches column D, so its lines have three
// tabs each. A sheet without cells still gets its heading and blank line.
const char* kXlsxText =
    "## Sheet1\n"
    "Name\tQty\tWhen\t\n"
    "Fish & chips\t3.5\t2024-03-05\t\n"
    "\t\t#DIV/0!\t\n"
    "Kan ji\tTRUE\t\tNamex\n"
    "\n"
    "## Hidden\n"
    "hidden text\t18:00:00\t0.25\t36:30:00\t60:00:00\n"
    "\n"
    "## Sheet 3\n"
    "\n";

// The namespace prefixes are never declared, so the reader has to take the element names as they
// are written.
std::string ods_content(std::string_view tables) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content><office:body><office:spreadsheet>" +
         std::string(tables) + "</office:spreadsheet></office:body></office:document-content>";
}

// Covers the repeat counts and typed values of OpenDocument. Empty repeats, such as the 16382
// cells that fill a row to 16384 or the 1048000 closing rows, must add nothing, while "dup"
// repeated over two cells and two rows appears four times. Typed values win over the displayed
// text: 3.5 rather than 3.50, 2024-03-05 rather than 05/03/24. The annotation is skipped, but the
// covered cell is shown and makes the sheet three columns wide.
const char* kOdsTables =
    "<table:table table:name=\"Sheet1\"><table:table-column table:number-columns-repeated=\"16384\"/>"
    "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>Name</text:p></table:table-cell>"
    "<table:table-cell office:value-type=\"string\"><text:p>Qty</text:p></table:table-cell>"
    "<table:table-cell table:number-columns-repeated=\"16382\"/></table:table-row>"
    "<table:table-row table:number-rows-repeated=\"3\"><table:table-cell table:number-columns-repeated=\"16384\"/>"
    "</table:table-row>"
    "<table:table-row><table:table-cell office:value-type=\"string\"><text:p>Fish &amp; <text:span>chips</text:span>"
    "</text:p><office:annotation><text:p>a comment</text:p></office:annotation></table:table-cell>"
    "<table:table-cell office:value-type=\"float\" office:value=\"3.5\"><text:p>3.50</text:p></table:table-cell>"
    "</table:table-row>"
    "<table:table-row><table:table-cell office:value-type=\"date\" office:date-value=\"2024-03-05\"><text:p>05/03/24"
    "</text:p></table:table-cell><table:table-cell office:value-type=\"boolean\" office:boolean-value=\"true\">"
    "<text:p>TRUE</text:p></table:table-cell><table:covered-table-cell office:value-type=\"time\" "
    "office:time-value=\"PT18H30M00S\"><text:p>18:30</text:p></table:covered-table-cell></table:table-row>"
    "<table:table-row table:number-rows-repeated=\"2\"><table:table-cell table:number-columns-repeated=\"2\">"
    "<text:p>dup</text:p></table:table-cell></table:table-row>"
    "<table:table-row table:number-rows-repeated=\"1048000\"><table:table-cell "
    "table:number-columns-repeated=\"16384\"/></table:table-row>"
    "</table:table>"
    "<table:table table:name=\"Two lines\"><table:table-row><table:table-cell/>"
    "<table:table-cell office:value-type=\"string\"><text:p>a<text:s text:c=\"2\"/>b</text:p><text:p>c</text:p>"
    "</table:table-cell></table:table-row></table:table>";

// "a  b" and "c" are two paragraphs of one cell: the line break inside a cell is kept, so one row
// can take two lines. The empty first column of that sheet is dropped.
const char* kOdsText =
    "## Sheet1\n"
    "Name\tQty\t\n"
    "Fish & chips\t3.5\t\n"
    "2024-03-05\tTRUE\t18:30:00\n"
    "dup\tdup\t\n"
    "dup\tdup\t\n"
    "\n"
    "## Two lines\n"
    "a  b\nc\n"
    "\n";

const char* kXlsText =
    "## Data\n"
    "Name\tQty\tPrice\n"
    "Apple\t3\t1.25\n"
    "Pear\t\t0.5\n"
    "Fig\t2024-03-05\t\n"  // the formula row reads empty
    "\n"
    "## Notes\n"
    "caf\xC3\xA9 & cr\xC3\xA8me\n"
    "\n"
    "## Empty\n"
    "\n";

// Folds the result into one string that a test can compare: an empty optional means the file has
// no kind, an error is prefixed with "(failed) ", and anything else is the text. Suits only
// documents that fit within the cap, since a truncated one fails the check here.
std::string sheet_text(const std::filesystem::path& path) {
  auto result = docs::extract(path);
  if (!result) return "(no kind)";
  if (!result->has_value()) return "(failed) " + result->error();
  EXPECT_EQ((*result)->kind, "spreadsheet");
  EXPECT_FALSE((*result)->truncated);
  return (*result)->text;
}

const std::filesystem::path kData = parvisel::test::data_dir() / "docs";
// Must stay below kData: globals in one file are initialized in the order they are defined.
const std::filesystem::path kXls = kData / "book.xls";

// What reading a document did, measured in a child process so that what the test program already
// holds does not count. The child may take 1 GiB more address space than it starts with, so a
// reading that runs away fails there instead of taking the machine.
struct Measured {
  std::string outcome;  // "truncated <bytes>", "whole <bytes>", "failed: ..." or how the child ended
  long grown_kib = 0;   // peak resident memory above what the child started with
};

// The child sends one line through the pipe, the growth in KiB, a space and the outcome. For
// example, "5120 whole 300" is returned as outcome "whole 300" with grown_kib 5120. If nothing
// arrives, the way the child ended becomes the outcome.
Measured read_in_child(const std::filesystem::path& path) {
  int fds[2];
  if (::pipe(fds) != 0) return {"pipe failed"};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
#ifndef PARVISEL_SANITIZE  // the address sanitizer reserves terabytes of address space up front
    // The first number in statm is the whole address space in pages. RLIMIT_AS limits that same
    // total, so the extra 1 GiB has to be added to what the fork inherited.
    long pages = 0;
    std::ifstream("/proc/self/statm") >> pages;
    const rlim_t room = static_cast<rlim_t>(pages) * ::sysconf(_SC_PAGESIZE) + (rlim_t{1} << 30);
    rlimit limit{room, room};
    ::setrlimit(RLIMIT_AS, &limit);
#endif
    // The temporary stream is closed at the end of this statement, so the reset is done before
    // getrusage takes the starting figure.
    std::ofstream("/proc/self/clear_refs") << "5";  // the peak restarts from here, not from the parent's
    rusage before{}, after{};
    ::getrusage(RUSAGE_SELF, &before);
    std::string outcome;
    try {
      auto result = docs::extract(path);
      outcome = !result ? "no kind"
                : !result->has_value()
                    ? "failed: " + result->error()
                    : ((*result)->truncated ? "truncated " : "whole ") + std::to_string((*result)->text.size());
    } catch (const std::exception& e) {  // the child must never go back to running tests
      outcome = std::string("threw ") + e.what();
    }
    ::getrusage(RUSAGE_SELF, &after);
    // The number goes first because an outcome may itself contain spaces; the parent splits at the
    // first one. Leaving through _exit skips the exit handlers and stream buffers copied from the
    // parent.
    std::string line = std::to_string(after.ru_maxrss - before.ru_maxrss) + " " + outcome;
    (void)!::write(fds[1], line.data(), line.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string line;
  char buf[512];
  // End of file comes only once every write end is closed, which is why the parent closed its own
  // first. Reading before waitpid also keeps a child with a long message from blocking on a full
  // pipe while the parent waits for it.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) line.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (line.empty())
    return {WIFSIGNALED(status) ? "child died of signal " + std::to_string(WTERMSIG(status))
                                : "child ended with status " + std::to_string(WEXITSTATUS(status))};
  size_t space = line.find(' ');
  return {line.substr(space + 1), std::stol(line.substr(0, space))};
}

}  // namespace

TEST(DocsSheets, OfficeOpenXmlWorkbook) {
  TempDir dir;
  write_xlsx(dir / "book.xlsx");
  EXPECT_EQ(sheet_text(dir / "book.xlsx"), kXlsxText);
  std::filesystem::copy_file(dir / "book.xlsx", dir / "macros.xlsm");
  EXPECT_EQ(sheet_text(dir / "macros.xlsm"), kXlsxText);
}

TEST(DocsSheets, OpenDocumentSpreadsheet) {
  TempDir dir;
  write_zip(dir / "book.ods", {{"mimetype", "application/vnd.oasis.opendocument.spreadsheet", false, true},
                               {"content.xml", ods_content(kOdsTables)}});
  EXPECT_EQ(sheet_text(dir / "book.ods"), kOdsText);
}

TEST(DocsSheets, LegacyWorkbook) { EXPECT_EQ(sheet_text(kXls), kXlsText); }

TEST(DocsSheets, LegacyFormulaResults) {
  const std::pair<const char*, const char*> cases[] = {
      // Saved by an office suite that stores every result; the third row holds only formulas.
      {"cached.xls",
       "## Data\n"
       "Item\tQty\tPrice\t\t\t\n"
       "Apple\t3\t1.25\t\t\t\n"
       "3.75\tTRUE\t#DIV/0!\t\tFALSE\t#N/A\n"
       "Due\t2024-03-05\t\t\t\t\n"
       "Time\t36:30:00\t18:30:00\t73:00:00\t\t\n"
       "\n"
       "## Notes\n"
       "caf\xC3\xA9 & cr\xC3\xA8me\t12\n"
       "\n"},
      // Written by a generator: a formula whose result it did not work out stays empty, a row of
      // such formulas adds nothing; results it was told, the text one included, are shown.
      {"uncached.xls",
       "## Sums\n"
       "a\t2\t3\t\t\n"
       "\t6\txa\tFALSE\t#DIV/0!\n"
       "\n"},
      // Numbers and formula results show the 15 digits a spreadsheet keeps, not the binary noise past them.
      {"numbers.xls",
       "## Sums\n"
       "3.6\t2.333333333331\t0.3\t100000\n"
       "3.6\t2.333333333331\t\t\n"
       "\n"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(sheet_text(kData / name), want) << name;
}

TEST(DocsSheets, GeneralNumbersShowFifteenSignificantDigits) {
  // 1.2 * 3 is 3.5999999999999996 in binary and rounds to 3.6 at 15 digits. An integer of exactly
  // 15 digits keeps them all without an exponent, and negative zero loses its sign.
  const std::pair<double, const char*> cases[] = {
      {1.2 * 3, "3.6"},   {7 * 0.333333333333, "2.333333333331"}, {0.1 + 0.2, "0.3"},
      {100000, "100000"}, {123456789012345, "123456789012345"},   {-2.5, "-2.5"},
      {-0.0, "0"},        {1.0 / 3, "0.333333333333333"},
  };
  for (const auto& [value, want] : cases) EXPECT_EQ(parvisel::docs::sheet::number_text(value), want) << want;
}

TEST(DocsSheets, ElapsedTimeFormatsKeepTheirDays) {
  using parvisel::docs::sheet::format_code;
  using parvisel::docs::sheet::shown_text;
  // A bracketed h, m or s, in either case, makes the value a duration: 1.5208333333333333 days is
  // 36:30:00, where plain hh:mm keeps just the fraction, 12:30:00. Whichever unit is bracketed,
  // the text has hours, minutes and seconds. Brackets around a colour or locale, or inside quotes,
  // do not count.
  const struct {
    const char* code;
    double value;
    const char* want;
  } cases[] = {
      {"[h]:mm", 1.5208333333333333, "36:30:00"},
      {"[mm]:ss", 1.5208333333333333, "36:30:00"},
      {"[SS]", 0.5, "12:00:00"},
      {"[Red][h]:mm", -0.25, "-06:00:00"},
      {"hh:mm", 1.5208333333333333, "12:30:00"},  // a time of day drops the days
      {"[Magenta]0.00", 1.5, "1.5"},               // a colour, not a count of minutes
      {"[$-409]h:mm AM/PM", 0.75, "18:00:00"},
      {"\"[h]\" 0", 2, "2"},
  };
  for (const auto& c : cases) EXPECT_EQ(shown_text(c.value, format_code(c.code), false), c.want) << c.code;
}

TEST(DocsSheets, OtherSpellingsTryEachFormat) {
  TempDir dir;
  std::filesystem::copy_file(kXls, dir / "BOOK.XLS");
  write_xlsx(dir / "book.XLSX");
  // There is no mimetype member this time, so content.xml alone has to identify the format.
  write_zip(dir / "book.Ods", {{"content.xml", ods_content(kOdsTables)}});
  EXPECT_EQ(sheet_text(dir / "BOOK.XLS"), kXlsText);
  EXPECT_EQ(sheet_text(dir / "book.XLSX"), kXlsxText);
  EXPECT_EQ(sheet_text(dir / "book.Ods"), kOdsText);
}

TEST(DocsSheets, WorkbooksThatCannotBeRead) {
  TempDir dir;
  write_zip(dir / "binary.XLSX",
            {{"xl/workbook.bin", std::string("\x83\x01\x00", 3)}, {"[Content_Types].xml", "<Types/>"}});
  // The spelling of the extension picks the message: the same text is "Cannot detect file format"
  // as .XLSX but "not an Office Open XML workbook" as .xlsx. For .xls the length matters too, as 8
  // bytes may be a file cut short and 4096 bytes of junk may not.
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {dir.write("notes.XLSX", "a,b\n1,2\n"), "Cannot detect file format"},
      {dir / "binary.XLSX", "Cannot detect file format"},
      {dir.write("notes.xls", "a,b\n1,2\n"), "it is not an Excel 97-2003 workbook, or it is cut short"},
      {dir.write("junk.xls", std::string(4096, '\xA5')), "it is not an Excel 97-2003 workbook"},
      {dir.write("notes.xlsx", "a,b\n1,2\n"), "it is not an Office Open XML workbook"},
      {dir.write("junk.ods", std::string(4096, '\xA5')), "it is not an OpenDocument spreadsheet"},
      {dir / "missing.ods", "No such file or directory (os error 2)"},
      {dir.mkdir("folder.xlsx"), "it is not a regular file"},
      {parvisel::test::data_dir() / "docs" / "damaged.xls", "the workbook is damaged"},
  };
  for (const auto& [path, reason] : cases)
    EXPECT_EQ(sheet_text(path), "(failed) this spreadsheet could not be read: " + reason) << path;
}

TEST(DocsSheets, RepeatsAreCountedNotSpreadOut) {
  TempDir dir;
  // A row that repeats a million times and a row four billion cells wide both stop at the cap.
  write_zip(dir / "rows.ods", {{"content.xml", ods_content("<table:table table:name=\"S\"><table:table-row "
                                                           "table:number-rows-repeated=\"1000000\"><table:table-cell "
                                                           "office:value-type=\"string\"><text:p>row text</text:p>"
                                                           "</table:table-cell></table:table-row></table:table>"
                                                           "<table:table table:name=\"never reached\"/>")}});
  // The repeat count does not fit a signed 32-bit integer, and written out the row would take
  // about 8 GB.
  write_zip(dir / "wide.ods",
            {{"content.xml", ods_content("<table:table table:name=\"S\"><table:table-row><table:table-cell "
                                         "table:number-columns-repeated=\"4000000000\" "
                                         "office:value-type=\"float\" office:value=\"1\"/>"
                                         "</table:table-row></table:table>")}});
  for (const char* name : {"rows.ods", "wide.ods"}) {
    auto result = docs::extract(dir / name);
    ASSERT_TRUE(result && result->has_value()) << name;
    EXPECT_TRUE((*result)->truncated) << name;
    // Equality, not just an upper bound: the text is filled right up to the cap before it stops.
    EXPECT_EQ((*result)->text.size(), docs::kTextCap) << name;
    EXPECT_TRUE((*result)->text.starts_with("## S\n")) << name;
    EXPECT_EQ((*result)->text.find("never reached"), std::string::npos);
  }
}

TEST(DocsSheets, AmplifiedCellTextStaysWithinTheCap) {
  TempDir dir;
  // A cell of a million runs of 9999 spaces (22 MB inflated, a few KB stored) would be 1 GiB of
  // text; a megabyte shared string named by 100000 cells of one row would be 100 GB.
  std::string spaces;
  for (int i = 0; i < 1000000; ++i) spaces += "<text:s text:c=\"9999\"/>";
  write_zip(dir / "spaces.ods",
            {{"content.xml", ods_content("<table:table table:name=\"S\"><table:table-row><table:table-cell "
                                         "office:value-type=\"string\"><text:p>" +
                                         spaces + "</text:p></table:table-cell></table:table-row></table:table>")}});
  // clear() alone keeps the buffer, so shrink_to_fit asks for its release before the next workbook
  // is built and the child is forked.
  spaces.clear();
  spaces.shrink_to_fit();
  std::string row;
  // The cells have no r attribute, so their columns follow from their order alone.
  for (int i = 0; i < 100000; ++i) row += "<c t=\"s\"><v>0</v></c>";
  write_zip(dir / "shared.xlsx",
            {{"xl/workbook.xml", "<workbook><sheets><sheet name=\"S\" r:id=\"rId1\"/></sheets></workbook>"},
             {"xl/_rels/workbook.xml.rels", "<Relationships><Relationship Id=\"rId1\" Type=\"" + kRel +
                                                "worksheet\" Target=\"sheet.xml\"/>"
                                                "<Relationship Id=\"rId2\" Type=\"" +
                                                kRel + "sharedStrings\" Target=\"strings.xml\"/></Relationships>"},
             {"xl/strings.xml", "<sst><si><t>" + std::string(1 << 20, 'x') + "</t></si></sst>"},
             {"xl/sheet.xml", "<worksheet><sheetData><row>" + row + "</row></sheetData></worksheet>"}});
  row.clear();
  row.shrink_to_fit();

  for (const char* name : {"spaces.ods", "shared.xlsx"}) {
    // Under 200 KiB on disk, which proves the fixture really is small and that the size comes from
    // reading it.
    EXPECT_LT(std::filesystem::file_size(dir / name), 200u << 10) << name;
    Measured read = read_in_child(dir / name);
    EXPECT_EQ(read.outcome, "truncated " + std::to_string(docs::kTextCap)) << name;
#ifndef PARVISEL_SANITIZE  // its shadow memory and quarantine inflate the figure
    // The growth is in KiB, so 64 << 10 is 64 MiB.
    EXPECT_LT(read.grown_kib, 64 << 10) << name;
#endif
  }
}
