/*
 * Words an error number through the platform's description and appends the number, so 2 ends in
 * "(os error 2)".
 */
#include "core/util/syserr.hpp"

#include <cerrno>

#include "core/platform/system.hpp"

namespace parvisel {

std::string os_error_text(int err) {
  char buf[256];
  const char* text = platform::error_description(err, buf, sizeof buf);
  return std::string(text) + " (os error " + std::to_string(err) + ")";
}

std::string last_os_error() { return os_error_text(errno); }

}  // namespace parvisel
