#include "core/docs/sheets.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/docs/reader.hpp"
#include "core/docs/sheet_writer.hpp"
#include "core/util/syserr.hpp"

namespace parvisel::docs {

namespace {

// The extension as written; the format choice depends on its exact spelling.
std::string_view written_extension(const std::filesystem::path& path) {
  std::string_view name = path.native();
  while (name.ends_with('/')) name.remove_suffix(1);
  name = name.substr(name.rfind('/') + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return name.substr(dot + 1);
}

}  // namespace

namespace sheet {

Result<Gathered> xls_text(const std::filesystem::path& path) {
  static constexpr ReaderWording wording{"this spreadsheet could not be read",
                                         "this spreadsheet could not be read: the workbook is damaged"};
  auto program = reader_program();
  if (!program) return fail(cannot_read(program.error()));
  return run_reader({program->string(), "xls", path.string()}, kReaderTimeLimit, wording);
}

}  // namespace sheet

Result<Gathered> sheet_text(const std::filesystem::path& path, const std::filesystem::path& source) {
  // Opened here first so that a missing file, a folder or a FIFO gets its own plain answer, and
  // the readers below never block on a non-regular file.
  int fd = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return fail(sheet::cannot_read(last_os_error()));
  struct stat st{};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  ::close(fd);
  if (!regular) return fail(sheet::cannot_read("it is not a regular file"));

  std::string_view ext = written_extension(path);
  if (ext == "xls") return sheet::xls_text(source);
  if (ext == "xlsx" || ext == "xlsm") return sheet::xlsx_text(source);
  if (ext == "ods") return sheet::ods_text(source);
  // Binary workbooks (xlsb) have no reader here, so they fall through to the last answer.
  for (auto reader : {sheet::xls_text, sheet::xlsx_text, sheet::ods_text})
    if (auto text = reader(source)) return text;
  return fail(sheet::cannot_read("Cannot detect file format"));
}

}  // namespace parvisel::docs
