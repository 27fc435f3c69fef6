#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace parvisel::test {

// A fresh folder under the system's temporary folder, removed with everything in it at scope end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view rel) const { return path_ / rel; }

  // Writes a file (creating its folders) and returns its path.
  std::filesystem::path write(std::string_view rel, std::string_view bytes) const;
  std::filesystem::path mkdir(std::string_view rel) const;

 private:
  std::filesystem::path path_;
};

// Reads a whole file; empty when it cannot be read.
std::string slurp(const std::filesystem::path& path);

}  // namespace parvisel::test
