#pragma once
// The name of an operating system as this computer tells the agent about itself. Pure; any thread.
#include <string_view>

#include "core/platform/folders.hpp"

namespace parvisel::platform {

// "macos" or "linux".
std::string_view os_name(Os os);

}  // namespace parvisel::platform
