// The end of a process whose thread rule was broken.
#include "core/util/thread_check.hpp"

#include <cstdio>
#include <cstdlib>

namespace parvisel {

#ifdef PARVISEL_THREAD_CHECKS_ON
void ThreadCheck::wrong_thread(const std::source_location& where) {
  std::fprintf(stderr, "called from the wrong thread: %s (%s:%u)\n", where.function_name(), where.file_name(),
               static_cast<unsigned>(where.line()));
  std::abort();
}
#endif

}  // namespace parvisel
