/*
 * Maps the system enum to fixed names, with "linux" as fallback.
 */
#include "core/platform/os.hpp"

namespace parvisel::platform {

std::string_view os_name(Os os) {
  switch (os) {
    case Os::Mac: return "macos";
    case Os::Linux: return "linux";
  }
  return "linux";
}

}  // namespace parvisel::platform
