/*
 * Opens regular files, reads them by position and hashes them. Both ways of opening end in
 * regular(), which checks the descriptor itself, so the file tested is the file read. Reads go
 * through read_at, which leaves the file position alone, and digest steps through a file with it.
 */
#include "core/transfer/file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/transfer/transfer.hpp"
#include "core/util/fs.hpp"
#include "core/util/sha256.hpp"
#include "core/util/syserr.hpp"

namespace parvisel::transfer {

namespace {

constexpr std::size_t kChunk = 65536;
constexpr std::size_t kHead = 16;

// Opened without waiting on a FIFO, then looked at: only a regular file is kept.
Result<File> regular(File file, struct stat& st) {
  if (::fstat(file.fd(), &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode)) return fail(std::string(kNotAFile));
  return file;
}

}  // namespace

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

Status File::close() {
  // The descriptor is given up before closing, so the destructor cannot close the same number
  // again, even after a failure.
  const int fd = std::exchange(fd_, -1);
  if (fd >= 0 && ::close(fd) != 0) return fail(last_os_error());
  return {};
}

Result<File> open_regular(const std::filesystem::path& path, struct stat& st) {
  // O_NOFOLLOW refuses a link only as the last part of the path; open_resolved covers the whole
  // way.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  return regular(File(fd), st);
}

Result<File> open_resolved(const std::filesystem::path& path, struct stat& st) {
  auto fd = fs::open_real(path, O_RDONLY | O_NONBLOCK);
  if (!fd) return fail(os_error_text(fd.error()));
  return regular(File(fd->release()), st);
}

Result<std::string> read_at(const File& file, std::uint64_t offset, std::size_t len) {
  std::string out;
  // The callback can return only a length, so a read error is carried out of it here.
  int error = 0;
  // Filled straight from the file: zeroing the room first would cost as much as the read.
  out.resize_and_overwrite(len, [&](char* room, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
      const ssize_t n = ::pread(file.fd(), room + got, size - got, static_cast<off_t>(offset + got));
      // A signal that interrupts the read is no error; the same range is tried again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = errno;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    // Becomes the string's length, so room that was never filled is cut off.
    return got;
  });
  if (error != 0) return fail(os_error_text(error));
  return out;
}

Status write_all(const File& file, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(file.fd(), bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    // Without this, a write that takes nothing would repeat forever.
    if (n == 0) return fail(os_error_text(EIO));
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string read_head(File file) { return read_at(file, 0, kHead).value_or(std::string()); }

Result<Digested> digest(const File& file) {
  Sha256 sha;
  Digested out;
  for (;;) {
    // A file of 150000 bytes comes as 65536, 65536 and 18928 bytes, then an empty piece that ends
    // the loop.
    auto piece = PARVISEL_TRY(read_at(file, out.size, kChunk));
    if (piece.empty()) break;
    sha.update(piece);
    out.size += piece.size();
  }
  out.hex = hex_lower(sha.finish());
  return out;
}

Result<std::string> sha256_hex(const std::filesystem::path& path) {
  struct stat st{};
  auto file = PARVISEL_TRY(open_regular(path, st));
  auto sum = PARVISEL_TRY(digest(file));
  return std::move(sum.hex);
}

}  // namespace parvisel::transfer
