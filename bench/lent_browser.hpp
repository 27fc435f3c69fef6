#pragma once
// A headless chromium lent to a benchmark program: started once per run on a profile of its own, beside a
// page server on 127.0.0.1; no browser when none starts, which each benchmark reports as its error.
// Threading: built on first use by the benchmark's thread.
#include <memory>

#include "tests/core/browser/chromium_fixture.hpp"

namespace parvisel::browser::bench {

struct LentBrowser {
  parvisel::test::TempDir dir;
  test::Pages pages;
  std::unique_ptr<Browser> browser;
  LentBrowser() {
    auto program = find_executable("");
    if (!program) return;
    auto launched = Browser::launch(*program, dir / "browser", true, test::kHeadlessFlags);
    if (launched) browser = std::move(*launched);
  }
};

}  // namespace parvisel::browser::bench
