#pragma once
// log.jsonl kept open between lines, yet always the file its path names: before each line the path is
// looked at once, and the file is opened again when it was moved, replaced or removed meanwhile (a
// line never goes to a file the path no longer names). One owner's thread; not for concurrent use.
#include <sys/types.h>

#include <filesystem>

#include "core/util/fs.hpp"

namespace parvisel::app {

class LogFile {
 public:
  // A descriptor open for appending to path as it is now (created private when missing, never through
  // a link at its name), or -1 when it cannot be had.
  int for_path(const std::filesystem::path& path);

 private:
  std::filesystem::path path_;
  fs::Fd fd_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace parvisel::app
