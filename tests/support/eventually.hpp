#pragma once
// Waiting for state that another thread changes without telling anyone. The limit only catches a hang: it
// is generous, so a busy machine never decides a test.
#include <chrono>
#include <thread>

namespace parvisel::test {

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace parvisel::test
