#pragma once
// Descriptor-level reading and writing for the transfers and the reads: files are read by position, never
// through a last link, and nothing but a regular file is read (a FIFO must not stall the broker).
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/util/result.hpp"

namespace parvisel::transfer {

inline constexpr std::string_view kNotAFile = "that is not a file";

// An open descriptor, closed when dropped.
class File {
 public:
  explicit File(int fd) : fd_(fd) {}
  File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File& operator=(File&&) = delete;
  ~File();

  int fd() const { return fd_; }
  // Closes now, so that a failure to close can be reported.
  Status close();

 private:
  int fd_;
};

// Opens for reading; fails with the system's text, or kNotAFile for anything but a regular file.
// st receives the open file's status.
Result<File> open_regular(const std::filesystem::path& path, struct stat& st);
// The same for a path a resolver made real in a shared folder: no step of it may be a link, as one there
// now was put there since and would carry the read out of the folder.
Result<File> open_resolved(const std::filesystem::path& path, struct stat& st);

// Up to len bytes at offset; fewer only at the end of the file.
Result<std::string> read_at(const File& file, std::uint64_t offset, std::size_t len);

Status write_all(const File& file, std::string_view bytes);

// The first bytes of the file, at most 16 (none when it cannot be read); the file is closed afterwards.
std::string read_head(File file);

struct Digested {
  std::string hex;
  std::uint64_t size = 0;  // bytes digested
};

// SHA-256 of the whole file from its first byte, read in pieces of 64 KiB.
Result<Digested> digest(const File& file);

}  // namespace parvisel::transfer
