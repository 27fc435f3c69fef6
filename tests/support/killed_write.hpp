#pragma once
// A writer killed mid-write, as a crash or kill -9 leaves it: the real write runs in a child process that
// the system kills (SIGXFSZ) as soon as a file it writes grows past a few bytes.
#include <functional>

namespace parvisel::test {

// Runs write in a child whose files cannot grow past 64 bytes, and whose first write past that kills it.
// Whether the child died so (a write that never got that far, or failed first, gives false).
bool dies_mid_write(const std::function<void()>& write);

}  // namespace parvisel::test
