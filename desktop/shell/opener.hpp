#pragma once
// The Opener that the running application uses: the system's opener, started with an argument vector.
// Threading: any thread.
#include "core/platform/opener.hpp"
#include "desktop/shell/ports.hpp"

namespace parvisel::shell {

class SystemOpener final : public Opener {
 public:
  bool open(std::string_view address) override { return platform::open_external(address); }
};

}  // namespace parvisel::shell
