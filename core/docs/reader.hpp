#pragma once
// The formats whose libraries cannot be trusted with hostile files (PDF, legacy .xls) are read by a
// program of our own, so that a crash or a stall takes only that process down.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/docs/gathered.hpp"
#include "core/util/result.hpp"

namespace parvisel::docs {

inline constexpr std::chrono::seconds kReaderTimeLimit{60};
// Address space the reader may take: enough for large honest documents, small enough that a hostile
// one cannot starve the owner's machine.
inline constexpr uint64_t kReaderMemory = uint64_t{1} << 30;
inline constexpr const char* kReaderName = "parvisel-docs-reader";
// Exit status with which the reader reports a reason on its standard error.
inline constexpr int kReaderReported = 3;

// The reader program: beside the running executable, else where the build put it.
Result<std::filesystem::path> reader_program();

struct ReaderWording {
  std::string_view heading;    // "this PDF could not be read"; a reason follows after ": "
  std::string_view breakdown;  // the whole text when the reader crashed or gave no reason
};

// Runs a reader command that prints the text and exits 0, or prints a reason and exits
// kReaderReported. It is killed once its output passes the text cap (the text is then cut short)
// or at the time limit.
Result<Gathered> run_reader(const std::vector<std::string>& argv, std::chrono::milliseconds limit,
                            const ReaderWording& wording);

// The text of a PDF, page after page.
Result<Gathered> pdf_text(const std::filesystem::path& path);

}  // namespace parvisel::docs
