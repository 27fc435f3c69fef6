#pragma once
// Handing an address or a path to the system's default handler (the browser for a web address).
#include <functional>
#include <string_view>

namespace parvisel::platform {

// Starts the system's opener ("open" on macOS, "xdg-open" elsewhere, found on the search path) with
// the address as its one argument, its output discarded, without waiting for it. True when it started.
bool open_external(std::string_view address);

using Opener = std::function<bool(std::string_view address)>;
// Replaces how open_external opens (tests); an empty function restores the system's opener.
// Returns the one it replaced.
Opener replace_opener(Opener opener);

}  // namespace parvisel::platform
