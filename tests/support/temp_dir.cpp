/*
 * Makes a uniquely named folder on construction, writes files and subfolders beneath it on
 * request, and deletes the whole tree on destruction, first restoring owner permissions that would
 * block the walk.
 */
#include "tests/support/temp_dir.hpp"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace parvisel::test {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so the pattern must be a writable string and holds the
  // real folder name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "parvisel-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  // Canonical, so tests compare against what realpath gives.
  path_ = std::filesystem::canonical(pattern);
}

TempDir::~TempDir() {
  std::error_code ec;
  // Folders a test made unreadable would stop the removal.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Runs before the iterator steps into the folder, so the added permissions already apply
    // there. Links are left out because permissions() follows them and would change a target
    // outside this tree.
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view rel, std::string_view bytes) const {
  auto p = path_ / rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

std::filesystem::path TempDir::mkdir(std::string_view rel) const {
  auto p = path_ / rel;
  std::filesystem::create_directories(p);
  return p;
}

std::string slurp(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace parvisel::test
