#pragma once
// One running copy per configuration folder. The first copy holds a lock on "instance.lock" in the
// folder and listens on an owner-only local socket beside it; a copy started later finds the lock
// taken, asks the running one through the socket to bring its window back, and ends.
// Threading: made, used and destroyed on the window's thread; the reopen callback runs there too.
#include <QLocalServer>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace parvisel::shell {

inline constexpr const char* kInstanceLock = "instance.lock";
inline constexpr const char* kInstanceSocket = "instance.sock";
// How long a later copy keeps trying to reach a running one that is still starting.
inline constexpr std::chrono::milliseconds kReachRunningFor{3000};

// The socket's path: beside the lock, or, when that path is too long for a socket address, a name in
// XDG_RUNTIME_DIR (else the temporary folder) made from the folder's path.
std::filesystem::path instance_socket_path(const std::filesystem::path& folder);

class InstanceGuard {
 public:
  enum class Claim {
    First,        // this copy holds the folder and listens for reopen requests
    AnotherRuns,  // another copy holds it and was asked to show its window: end this one
    Unguarded,    // the lock could not be made (the folder cannot be written): run without a guard
  };

  explicit InstanceGuard(std::filesystem::path folder);
  ~InstanceGuard();
  InstanceGuard(const InstanceGuard&) = delete;
  InstanceGuard& operator=(const InstanceGuard&) = delete;

  // on_reopen runs each time a later copy asks (First only).
  Claim claim(std::function<void()> on_reopen);
  // Lets a new copy start: stops listening and drops the lock. Called at the start of shutdown; again
  // does nothing.
  void release();

 private:
  void accept();

  std::filesystem::path folder_;
  int lock_fd_ = -1;
  std::unique_ptr<QLocalServer> server_;
  std::function<void()> on_reopen_;
};

}  // namespace parvisel::shell
