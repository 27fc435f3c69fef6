#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/docs/extract.hpp"
#include "core/docs/limits.hpp"
#include "tests/core/docs/zip_fixture.hpp"
#include "tests/support/temp_dir.hpp"

namespace docs = parvisel::docs;
using parvisel::test::TempDir;
using parvisel::test::write_zip;

namespace {

const std::string kRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/";

void write_xlsx(const std::filesystem::path& path) {
  const std::string workbook =
      "<workbook xmlns:r=\"" + kRel + "\"><workbookPr/><sheets>"
      "<sheet name=\"Sheet1\" sheetId=\"1\" r:id=\"rId1\"/>"
      "<sheet name=\"Hidden\" sheetId=\"2\" state=\"hidden\" r:id=\"rId2\"/>"
      "<sheet name=\"Chart\" sheetId=\"3\" r:id=\"rId3\"/>"
      "<sheet name=\"Gone\" sheetId=\"4\" r:id=\"rId7\"/>"
      "<sheet name=\"Sheet 3\" sheetId=\"5\" r:id=\"rId4\"/>"
      "</sheets></workbook>";
  const std::string rels =
      "<Relationships>"
      "<Relationship Id=\"rId1\" Type=\"" + kRel + "worksheet\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Type=\"" + kRel + "worksheet\" Target=\"worksheets/sheet2.xml\"/>"
      "<Relationship Id=\"rId3\" Type=\"" + kRel + "chartsheet\" Target=\"chartsheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId4\" Type=\"" + kRel + "worksheet\" Target=\"/xl/worksheets/sheet3.xml\"/>"
      "<Relationship Id=\"rId5\" Type=\"" + kRel + "sharedStrings\" Target=\"sharedStrings.xml\"/>"
      "<Relationship Id=\"rId6\" Type=\"" + kRel + "styles\" Target=\"styles.xml\"/>"
      "<Relationship Id=\"rId7\" Type=\"" + kRel + "worksheet\" Target=\"worksheets/missing.xml\"/>"
      "</Relationships>";
  const std::string strings =
      "<sst><si><t>Name</t></si><si><t>Qty</t></si><si><t>Fish &amp; chips</t></si>"
      "<si><r><t>Kan</t></r><r><t xml:space=\"preserve\"> ji</t></r><rPh sb=\"0\" eb=\"1\"><t>kana</t></rPh></si></sst>";
  const std::string styles =
      "<styleSheet><numFmts><numFmt numFmtId=\"164\" formatCode=\"hh:mm\"/></numFmts>"
      "<cellStyleXfs><xf numFmtId=\"14\"/></cellStyleXfs>"
      "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/><xf numFmtId=\"10\"/></cellXfs></styleSheet>";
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
  const std::string sheet2 =
      "<worksheet><sheetData><row r=\"2\"><c r=\"B2\" t=\"inlineStr\"><is><t>hidden text</t></is></c>"
      "<c r=\"C2\" s=\"2\"><v>0.75</v></c><c r=\"D2\" s=\"3\"><v>0.25</v></c></row></sheetData></worksheet>";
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

const char* kXlsxText =
    "## Sheet1\n"
    "Name\tQty\tWhen\t\n"
    "Fish & chips\t3.5\t2024-03-05\t\n"
    "\t\t#DIV/0!\t\n"
    "Kan ji\tTRUE\t\tNamex\n"
    "\n"
    "## Hidden\n"
    "hidden text\t18:00:00\t0.25\n"
    "\n"
    "## Sheet 3\n"
    "\n";

std::string ods_content(std::string_view tables) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><office:document-content><office:body><office:spreadsheet>" +
         std::string(tables) + "</office:spreadsheet></office:body></office:document-content>";
}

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

std::string sheet_text(const std::filesystem::path& path) {
  auto result = docs::extract(path);
  if (!result) return "(no kind)";
  if (!result->has_value()) return "(failed) " + result->error();
  EXPECT_EQ((*result)->kind, "spreadsheet");
  EXPECT_FALSE((*result)->truncated);
  return (*result)->text;
}

const std::filesystem::path kXls = std::filesystem::path(PARVISEL_TEST_DATA) / "docs" / "book.xls";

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

TEST(DocsSheets, OtherSpellingsTryEachFormat) {
  TempDir dir;
  std::filesystem::copy_file(kXls, dir / "BOOK.XLS");
  write_xlsx(dir / "book.XLSX");
  write_zip(dir / "book.Ods", {{"content.xml", ods_content(kOdsTables)}});
  EXPECT_EQ(sheet_text(dir / "BOOK.XLS"), kXlsText);
  EXPECT_EQ(sheet_text(dir / "book.XLSX"), kXlsxText);
  EXPECT_EQ(sheet_text(dir / "book.Ods"), kOdsText);
}

TEST(DocsSheets, WorkbooksThatCannotBeRead) {
  TempDir dir;
  write_zip(dir / "binary.XLSX", {{"xl/workbook.bin", std::string("\x83\x01\x00", 3)},
                                  {"[Content_Types].xml", "<Types/>"}});
  const std::pair<std::filesystem::path, std::string> cases[] = {
      {dir.write("notes.XLSX", "a,b\n1,2\n"), "Cannot detect file format"},
      {dir / "binary.XLSX", "Cannot detect file format"},
      {dir.write("notes.xls", "a,b\n1,2\n"), "it is not an Excel 97-2003 workbook, or it is cut short"},
      {dir.write("junk.xls", std::string(4096, '\xA5')), "it is not an Excel 97-2003 workbook"},
      {dir.write("notes.xlsx", "a,b\n1,2\n"), "it is not an Office Open XML workbook"},
      {dir.write("junk.ods", std::string(4096, '\xA5')), "it is not an OpenDocument spreadsheet"},
      {dir / "missing.ods", "No such file or directory (os error 2)"},
      {dir.mkdir("folder.xlsx"), "it is not a regular file"},
      {std::filesystem::path(PARVISEL_TEST_DATA) / "docs" / "damaged.xls", "the workbook is damaged"},
  };
  for (const auto& [path, reason] : cases)
    EXPECT_EQ(sheet_text(path), "(failed) this spreadsheet could not be read: " + reason) << path;
}

TEST(DocsSheets, RepeatsAreCountedNotSpreadOut) {
  TempDir dir;
  // A row that repeats a million times and a row four billion cells wide both stop at the cap.
  write_zip(dir / "rows.ods", {{"content.xml", ods_content(
                                                   "<table:table table:name=\"S\"><table:table-row "
                                                   "table:number-rows-repeated=\"1000000\"><table:table-cell "
                                                   "office:value-type=\"string\"><text:p>row text</text:p>"
                                                   "</table:table-cell></table:table-row></table:table>"
                                                   "<table:table table:name=\"never reached\"/>")}});
  write_zip(dir / "wide.ods", {{"content.xml", ods_content(
                                                   "<table:table table:name=\"S\"><table:table-row><table:table-cell "
                                                   "table:number-columns-repeated=\"4000000000\" "
                                                   "office:value-type=\"float\" office:value=\"1\"/>"
                                                   "</table:table-row></table:table>")}});
  for (const char* name : {"rows.ods", "wide.ods"}) {
    auto result = docs::extract(dir / name);
    ASSERT_TRUE(result && result->has_value()) << name;
    EXPECT_TRUE((*result)->truncated) << name;
    EXPECT_EQ((*result)->text.size(), docs::kTextCap) << name;
    EXPECT_TRUE((*result)->text.starts_with("## S\n")) << name;
    EXPECT_EQ((*result)->text.find("never reached"), std::string::npos);
  }
}
