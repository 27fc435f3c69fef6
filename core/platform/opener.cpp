/*
 * Opens addresses through a process-wide replaceable function, falling back to the system's
 * program when none is set; one mutex guards that shared function.
 */
#include "core/platform/opener.hpp"

#include <mutex>
#include <string>

#include "core/util/process.hpp"

namespace parvisel::platform {

namespace {

#ifdef __APPLE__
constexpr const char* kOpener = "open";
#else
constexpr const char* kOpener = "xdg-open";
#endif

std::mutex opener_mutex;
Opener replaced;

bool system_open(std::string_view address) {
  return process::start_detached({kOpener, std::string(address)}).has_value();
}

}  // namespace

bool open_external(std::string_view address) {
  Opener opener;
  {
    // Copied under the lock but called outside it, so an opener may itself call replace_opener
    // without deadlocking.
    std::lock_guard lock(opener_mutex);
    opener = replaced;
  }
  return opener ? opener(address) : system_open(address);
}

Opener replace_opener(Opener opener) {
  std::lock_guard lock(opener_mutex);
  std::swap(replaced, opener);
  return opener;
}

}  // namespace parvisel::platform
