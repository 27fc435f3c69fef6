#include "core/docs/zip_archive.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/docs/limits.hpp"
#include "core/util/syserr.hpp"

namespace parvisel::docs {

namespace {

std::string zip_error_text(zip_error_t* error) {
  if (zip_error_system_type(error) == ZIP_ET_SYS) return os_error_text(zip_error_code_system(error));
  return std::string("this document is damaged: ") + zip_error_strerror(error);
}

}  // namespace

Expected<ZipArchive, ZipArchive::OpenError> ZipArchive::open(const std::filesystem::path& path) {
  // Non-blocking, so that a FIFO given a document's name cannot stall the open.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(OpenError{false, last_os_error()});
  struct stat st{};
  if (::fstat(fd, &st) != 0) {
    OpenError error{false, last_os_error()};
    ::close(fd);
    return std::unexpected(error);
  }
  // An empty file would open as an empty archive; it has no central directory to read.
  if (!S_ISREG(st.st_mode) || st.st_size == 0) {
    ::close(fd);
    return std::unexpected(OpenError{true, {}});
  }
  int err = 0;
  zip_t* z = zip_fdopen(fd, ZIP_RDONLY, &err);
  if (z == nullptr) {
    ::close(fd);
    return std::unexpected(OpenError{true, {}});
  }
  ZipArchive archive;
  archive.zip_.reset(z);
  archive.budget_left_ = kArchiveBudget;
  zip_int64_t count = zip_get_num_entries(z, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* name = zip_get_name(z, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    archive.names_.emplace_back(name ? name : "");
  }
  return archive;
}

bool ZipArchive::has(std::string_view name) const {
  return zip_name_locate(zip_.get(), std::string(name).c_str(), ZIP_FL_ENC_RAW) >= 0;
}

Result<ZipArchive::Member> ZipArchive::read(std::string_view name) {
  Member member;
  const zip_int64_t index = zip_name_locate(zip_.get(), std::string(name).c_str(), ZIP_FL_ENC_RAW);
  if (index < 0) return member;
  const auto at = static_cast<zip_uint64_t>(index);

  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_.get(), at, 0, &st) != 0) return member;
  // A member the archive will not open reads as empty even when it is also too big; opening
  // inflates nothing yet.
  zip_file_t* file = zip_fopen_index(zip_.get(), at, 0);
  if (file == nullptr) return member;
  if ((st.valid & ZIP_STAT_SIZE) && st.size > kMemberCap) {
    zip_fclose(file);
    member.state = Member::State::too_big;
    return member;
  }

  // The header's size is only a hint: never inflate past the cap or the budget.
  const uint64_t allowed = std::min<uint64_t>(kMemberCap, budget_left_);
  if ((st.valid & ZIP_STAT_SIZE) && st.size <= allowed) member.bytes.reserve(st.size);
  char buf[65536];
  for (;;) {
    zip_int64_t got = zip_fread(file, buf, sizeof buf);
    if (got < 0) {
      std::string message = zip_error_text(zip_file_get_error(file));
      zip_fclose(file);
      return fail(message);
    }
    if (got == 0) break;
    if (member.bytes.size() + static_cast<uint64_t>(got) > allowed) {
      zip_fclose(file);
      budget_left_ -= std::min<uint64_t>(budget_left_, member.bytes.size());
      if (allowed < kMemberCap) budget_spent_ = true;
      member.bytes.clear();
      member.state = Member::State::too_big;
      return member;
    }
    member.bytes.append(buf, static_cast<size_t>(got));
  }
  zip_fclose(file);
  budget_left_ -= member.bytes.size();
  member.state = Member::State::read;
  return member;
}

}  // namespace parvisel::docs
