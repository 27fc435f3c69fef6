#pragma once
// config.json's lock held as another copy of the program holds it, for tests of what waits for it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace parvisel::shell {

// Someone waits for a lock on the folder now: the kernel lists each waiter of a lock it holds with "->".
inline bool lock_waited_for(const std::filesystem::path& folder) {
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);)
    if (line.find("-> FLOCK") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

// The configuration lock held as another copy of the program holds it, from a thread of its own until the
// test lets it go. Should a write wait for it on the window's thread, the holder lets go after a long
// while, so the test fails instead of hanging, and says so.
class OtherCopysLock {
 public:
  explicit OtherCopysLock(const std::filesystem::path& folder) : folder_(folder) {
    std::promise<void> held;
    auto taken = held.get_future();
    holder_ = std::thread([this, folder, held = std::move(held)]() mutable {
      const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      EXPECT_GE(fd, 0);
      EXPECT_EQ(::flock(fd, LOCK_EX), 0);
      held.set_value();
      std::unique_lock lock(mutex_);
      if (!released_.wait_for(lock, std::chrono::seconds(60), [this] { return let_go_; })) gave_up_ = true;
      ::close(fd);
    });
    taken.wait();
  }
  ~OtherCopysLock() { release(); }
  // False when the holder had to let go by itself: something waited for the lock on the window's thread.
  bool release() {
    {
      std::lock_guard lock(mutex_);
      let_go_ = true;
    }
    released_.notify_one();
    if (holder_.joinable()) holder_.join();
    return !gave_up_;
  }

  // Someone waits for the lock now.
  bool waited_for() const { return lock_waited_for(folder_); }

 private:
  std::filesystem::path folder_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool let_go_ = false;
  bool gave_up_ = false;
  std::thread holder_;
};

}  // namespace parvisel::shell
