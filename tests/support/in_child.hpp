#pragma once
// Runs a call that could hang (an open that waits on a FIFO, a read without end) in a child process, so
// a hang fails the test after a generous time limit instead of holding the test program for good.
#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace parvisel::test {

// What body gave, as written in the child; none when the child did not finish within limit (it is
// killed then) or ended without giving it.
std::optional<std::string> in_child(const std::function<std::string()>& body,
                                    std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace parvisel::test
