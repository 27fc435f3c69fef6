#pragma once
// Starting the core's threads. A failure to start one ends the process with "failed to spawn thread":
// the thread that tried has no sound way on without it.
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>
#include <utility>

namespace parvisel {

template <class F, class... Args>
std::thread start_thread(F&& body, Args&&... args) {
  try {
    return std::thread(std::forward<F>(body), std::forward<Args>(args)...);
  } catch (const std::system_error&) {
    std::fputs("failed to spawn thread\n", stderr);
    std::abort();
  }
}

// For threads that own everything they use and end on their own.
template <class F, class... Args>
void start_detached(F&& body, Args&&... args) {
  start_thread(std::forward<F>(body), std::forward<Args>(args)...).detach();
}

}  // namespace parvisel
