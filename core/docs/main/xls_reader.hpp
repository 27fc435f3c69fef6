#pragma once
// The legacy workbook reader, run in the document reader's own process.
#include <string>

#include "core/util/result.hpp"

namespace parvisel::docs::sheet {

// The sheets of a legacy workbook as text, or the reason it cannot be read.
Result<std::string> xls_sheets_text(const char* path);

}  // namespace parvisel::docs::sheet
