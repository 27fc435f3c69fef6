#pragma once
// Plain text of the documents the agent reads: PDFs, Word and PowerPoint files, OpenDocument text
// and presentations, spreadsheets.
#include <filesystem>
#include <optional>
#include <string>

#include "core/util/result.hpp"

namespace parvisel::docs {

struct Doc {
  std::string kind;  // "pdf", "docx", "pptx", "opendocument" or "spreadsheet"
  std::string text;  // UTF-8, at most kTextCap bytes
  bool truncated = false;
};

// None when the path has no document kind (treat the file as an ordinary file); otherwise the
// document's text or a plain-language reason it could not be read. source, when given, is where the
// bytes are read (a name for a file already open); path then only names the document. Synchronous,
// bounded in memory and time, safe on any thread.
std::optional<Result<Doc>> extract(const std::filesystem::path& path, const std::filesystem::path& source = {});

// The cap on gathered text: whole when it fits, else cut at a character boundary and marked.
Doc capped(std::string kind, std::string text, bool cut_short = false);

}  // namespace parvisel::docs
