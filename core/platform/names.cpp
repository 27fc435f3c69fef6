#include "core/platform/names.hpp"

#include <atomic>

#include "core/platform/folders.hpp"

namespace parvisel::platform {

namespace {

// -1: no test answer; otherwise the answer a test set.
std::atomic<int> test_answer{-1};

}  // namespace

bool names_compare_folded() {
  const int set = test_answer.load();
  if (set >= 0) return set != 0;
  // Case-sensitive macOS volumes exist too; comparing folded there only keeps more names private.
  return current_os() == Os::Mac;
}

FoldedNamesForTest::FoldedNamesForTest(bool folded) { test_answer.store(folded ? 1 : 0); }

FoldedNamesForTest::~FoldedNamesForTest() { test_answer.store(-1); }

}  // namespace parvisel::platform
