// parvisel-docs-reader pdf|xls FILE: writes the text of a PDF (page by page) or of a legacy
// workbook (sheet by sheet) to standard output. Runs apart from the application so that a file that
// crashes or stalls its library, or takes too much memory, takes only this process down. Exit 0: the
// text; exit 3: a reason on standard error; anything else: a breakdown.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "core/docs/limits.hpp"
#include "core/docs/main/memory_guard.hpp"
#include "core/docs/main/xls_reader.hpp"
#include "core/docs/reader.hpp"
#include "core/platform/system.hpp"
#include "core/util/syserr.hpp"

namespace {

int report(std::string_view reason) {
  parvisel::docs::reader::write_reason(reason);
  return parvisel::docs::kReaderReported;
}

// Standard error carries only our reason: what the libraries print there (poppler's "Out of memory",
// GLib's warnings) goes nowhere.
int keep_stderr_for_reasons() {
  int fd = ::fcntl(2, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return 2;
  int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, 2);
    ::close(null);
  }
  return fd;
}

void limit(int resource, rlim_t value) {
  rlimit r{value, value};
  ::setrlimit(resource, &r);
}

void quiet(const std::string&, void*) {}

bool write_all(const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::write(1, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// A reason when the path is not a regular file that can be opened; never blocks on a FIFO.
std::string not_readable(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return parvisel::last_os_error();
  struct stat st{};
  int stat_rc = ::fstat(fd, &st);
  int stat_errno = errno;
  ::close(fd);
  if (stat_rc != 0) return parvisel::os_error_text(stat_errno);
  if (!S_ISREG(st.st_mode)) return "it is not a regular file";
  return {};
}

int read_pdf(const char* path) {
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_file(path));
  if (!doc) return report("it is damaged or not a PDF");
  if (doc->is_locked()) return report("it is protected by a password");

  const int pages = doc->pages();
  size_t written = 0;
  for (int i = 0; i < pages && written <= parvisel::docs::kTextCap; ++i) {
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    poppler::byte_array bytes = page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout).to_utf8();
    // The library ends a page with a form feed; pages are parted by a blank line instead.
    while (!bytes.empty() && (bytes.back() == '\f' || bytes.back() == '\n' || bytes.back() == ' ')) bytes.pop_back();
    if (bytes.empty()) continue;
    bytes.push_back('\n');
    bytes.push_back('\n');
    if (!write_all(bytes.data(), bytes.size())) return 1;
    written += bytes.size();
  }
  return 0;
}

int read_xls(const char* path) {
  auto text = parvisel::docs::sheet::xls_sheets_text(path);
  if (!text) return report(text.error());
  return write_all(text->data(), text->size()) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc == 3 ? argv[1] : "";
  if (mode != "pdf" && mode != "xls") return report("usage: parvisel-docs-reader pdf|xls FILE");
  // A runaway document must not take the machine with it: bounded memory, no core file, and CPU
  // time as a backstop should the parent be gone.
#ifndef PARVISEL_SANITIZE  // the address sanitizer reserves terabytes of address space up front
  parvisel::platform::cap_address_space(parvisel::docs::kReaderMemory);
#endif
  limit(RLIMIT_CORE, 0);
  limit(RLIMIT_CPU, 120);
  parvisel::docs::reader::guard_memory(keep_stderr_for_reasons());
  poppler::set_debug_error_function(quiet, nullptr);
  try {
    if (auto reason = not_readable(argv[2]); !reason.empty()) return report(reason);
    return mode == "pdf" ? read_pdf(argv[2]) : read_xls(argv[2]);
  } catch (const std::bad_alloc&) {
    return report(parvisel::docs::reader::kTooMuchMemory);
  }
}
