#pragma once
// How this system's volumes compare file names.
// Thread-safe: the answer is fixed for the system; a test may set it for the whole process meanwhile.

namespace parvisel::platform {

// Whether names on this system's volumes compare folded: without regard to case and after Unicode
// normalisation, so that ".SSH" or a decomposed spelling opens the same folder as ".ssh". True on
// macOS, whose volumes do so by default; false elsewhere.
bool names_compare_folded();

// For tests: names_compare_folded() answers `folded` while this lives. One at a time.
class FoldedNamesForTest {
 public:
  explicit FoldedNamesForTest(bool folded);
  ~FoldedNamesForTest();
  FoldedNamesForTest(const FoldedNamesForTest&) = delete;
  FoldedNamesForTest& operator=(const FoldedNamesForTest&) = delete;
};

}  // namespace parvisel::platform
