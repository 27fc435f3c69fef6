/*
 * Compares the device and inode of the open descriptor with what the path names now and reopens on
 * a difference, storing the new identity only once fstat has succeeded on the new descriptor.
 */
#include "core/app/log_file.hpp"

#include <sys/stat.h>

#include "core/config/config.hpp"

namespace parvisel::app {

int LogFile::for_path(const std::filesystem::path& path) {
  struct stat now{};
  if (fd_.get() >= 0 && path == path_ && ::lstat(path.c_str(), &now) == 0 && now.st_dev == dev_ && now.st_ino == ino_)
    return fd_.get();
  fd_ = fs::Fd();
  auto opened = config::open_append_private(path);
  if (!opened) return -1;
  fs::Fd fd(*opened);
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return -1;
  path_ = path;
  dev_ = st.st_dev;
  ino_ = st.st_ino;
  fd_ = std::move(fd);
  return fd_.get();
}

}  // namespace parvisel::app
