/*
 * Both folders are fixed at compile time by macros.
 */
#include "tests/support/paths.hpp"

namespace parvisel::test {

std::filesystem::path data_dir() { return PARVISEL_TEST_DATA; }
std::filesystem::path build_dir() { return PARVISEL_BUILD_DIR; }

}  // namespace parvisel::test
