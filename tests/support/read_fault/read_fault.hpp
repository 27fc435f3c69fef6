#pragma once
// Makes read(2) of one file fail as a failing disk would, for tests of what a read error must not lead
// to. The real code runs: this stands in for read(2) in the whole test program that links it (and in no
// other), passes every other read through, and fails only the reads it was armed for.
#include <cerrno>
#include <filesystem>

namespace parvisel::test {

// While it lives, the next `times` reads of the file now at path (matched by device and inode, whatever
// descriptor reads it) fail with `error`.
class ReadFault {
 public:
  explicit ReadFault(const std::filesystem::path& path, int times = 1, int error = EIO);
  ~ReadFault();
  ReadFault(const ReadFault&) = delete;
  ReadFault& operator=(const ReadFault&) = delete;

  // The armed failures not used yet.
  int left() const;
};

}  // namespace parvisel::test
