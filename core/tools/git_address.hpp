#pragma once
// What a git remote address reaches, and how it is shown without the credentials it may carry.
// Pure text functions; any thread.
#include <string>
#include <string_view>

namespace parvisel::tools {

struct GitAddress {
  enum Kind {
    Network,  // a server git reaches with its own transports (https, http, ssh, git, or host:path)
    Local,    // a folder on this computer: `path` holds it as written (relative to the repository's top)
    Refused,  // a helper program (name::address, an unknown scheme), or nothing git can use safely
  };
  Kind kind = Refused;
  std::string path;
};

// Classifies an address the way git picks its transport for it.
GitAddress classify_address(std::string_view address);

// The address with everything before "@" in its authority removed (https://user:pass@host/x shows
// as https://host/x). A host:path address holds no password and is kept as it is.
std::string shown_address(std::string_view address);

}  // namespace parvisel::tools
