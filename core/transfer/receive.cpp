#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/config/config.hpp"
#include "core/transfer/file.hpp"
#include "core/transfer/transfer.hpp"
#include "core/util/base64.hpp"
#include "core/util/fs.hpp"
#include "core/util/syserr.hpp"

namespace parvisel::transfer {

namespace {

constexpr std::size_t kMaxId = 64;

bool id_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; }

std::string out_of_order(std::uint64_t held, std::uint64_t offset) {
  return "expected the piece at byte " + std::to_string(held) + ", got " + std::to_string(offset);
}

}  // namespace

Result<std::filesystem::path> part_path(std::string_view id) {
  bool ok = !id.empty() && id.size() <= kMaxId;
  for (char c : id) ok = ok && id_char(c);
  if (!ok) return fail("a transfer id is letters, digits and dashes");
  return config::dir() / "incoming" / (std::string(id) + ".part");
}

Result<Json> receive(std::string_view id, std::uint64_t offset, std::string_view data) {
  auto part = PARVISEL_TRY(part_path(id));
  auto bytes = base64::decode(data);
  if (!bytes) return fail("the piece is not base64");
  PARVISEL_TRY(fs::create_dirs(part.parent_path()));

  std::uint64_t held = 0;
  bool existed = false;
  bool regular = true;
  struct stat st{};
  if (::lstat(part.c_str(), &st) == 0) {
    held = static_cast<std::uint64_t>(st.st_size);
    existed = true;
    regular = S_ISREG(st.st_mode);
  } else if (errno != ENOENT) {
    return fail(last_os_error());
  }
  if (offset == 0 && (held > 0 || !regular)) {
    // Starting over: whatever holds the part's name goes, a FIFO or a link as well (never followed).
    if (::unlink(part.c_str()) != 0) return fail(regular ? last_os_error() : std::string(kPartNotAFile));
    held = 0;
    existed = false;
  } else if (!regular) {
    return fail(std::string(kPartNotAFile));
  } else if (offset != held) {
    return fail(out_of_order(held, offset));
  }
  if (offset + bytes->size() > kReceiveMax) {
    ::unlink(part.c_str());
    return fail("the most that can be saved at once is " + std::to_string(kReceiveMax / 1048576) + " MB");
  }

  const int fd = ::open(part.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  // A FIFO without a reader (ENXIO) or a link (ELOOP) put there since it was looked at.
  if (fd < 0 && (errno == ENXIO || errno == ELOOP)) return fail(std::string(kPartNotAFile));
  if (fd < 0) return fail(last_os_error());
  File file(fd);
  if (::fstat(fd, &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode)) return fail(std::string(kPartNotAFile));
  // Appending lands where the agent meant only if nothing else grew the file since it was measured.
  if (static_cast<std::uint64_t>(st.st_size) != offset)
    return fail(out_of_order(static_cast<std::uint64_t>(st.st_size), offset));

  // A piece that failed halfway must not stay half appended: the part is put back as it was.
  // Best effort: the failure of the piece itself is what the agent hears.
  auto undo = [&] {
    if (!existed)
      ::unlink(part.c_str());
    else if (::truncate(part.c_str(), static_cast<off_t>(offset)) != 0)
      return;
  };
  if (auto written = write_all(file, *bytes); !written) {
    undo();
    return fail(written.error());
  }
  if (auto closed = file.close(); !closed) {
    undo();
    return fail(closed.error());
  }
  Json answer = Json::object();
  answer["transfer"] = std::string(id);
  answer["received"] = offset + bytes->size();
  return answer;
}

}  // namespace parvisel::transfer
