#pragma once
// Tells a document that needs more memory than the reader program may take from a breakdown. The
// program replaces the allocator's entry points to note every failed allocation; a library that then
// aborts, traps or faults (as PDF and GLib code does when memory runs out) ends with that reason on the
// reason descriptor instead of a crash. For the reader program only; install once, before any work.
#include <string_view>

namespace parvisel::docs::reader {

// The reason given when a document needs more memory than the reader may use (kReaderMemory).
inline constexpr std::string_view kTooMuchMemory = "it needs more than the 1 GiB of memory a document may use";

// Installs the handlers of the fatal signals; reasons go to reason_fd, followed by the exit status
// kReaderReported.
void guard_memory(int reason_fd);

// Writes a reason to the reason descriptor (standard error until guard_memory names another).
void write_reason(std::string_view reason);

}  // namespace parvisel::docs::reader
