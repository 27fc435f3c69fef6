#pragma once
// System call failures in words: the one place errno becomes text.
#include <string>

namespace parvisel {

// "<description> (os error N)", the wording every failed system call passes on.
std::string os_error_text(int err);
// The same for the current errno.
std::string last_os_error();

}  // namespace parvisel
