#pragma once
// Where the tests find their fixtures and leave what they make for people to look at. Only this file's
// source names the folders, so every other test compiles to the same object in any clone.
#include <filesystem>

namespace parvisel::test {

// tests/data in the source tree.
std::filesystem::path data_dir();
// The build folder.
std::filesystem::path build_dir();

}  // namespace parvisel::test
