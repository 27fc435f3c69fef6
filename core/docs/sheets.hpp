#pragma once
// Spreadsheet text: each sheet as "## name", then its used range row by row, cells joined by tabs.
#include <filesystem>

#include "core/docs/gathered.hpp"
#include "core/util/result.hpp"

namespace parvisel::docs {

// The format follows the extension of path as written: "xls" legacy binary, "xlsx"/"xlsm" Office Open
// XML, "ods" OpenDocument; any other spelling tries each in turn. The bytes are read from source.
// Errors read "this spreadsheet could not be read: ..." with the reason.
Result<Gathered> sheet_text(const std::filesystem::path& path, const std::filesystem::path& source);

}  // namespace parvisel::docs
