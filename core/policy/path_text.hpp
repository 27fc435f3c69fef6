#pragma once
// Small helpers the resolvers, the hints and the share checks have in common.
#include <dirent.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "core/config/config.hpp"

namespace parvisel::policy {

struct Component {
  enum Kind { Root, Current, Parent, Name };
  Kind kind;
  std::string_view text;
};

// "/"-separated components; empty ones (doubled or trailing slashes) are dropped.
std::vector<Component> components(std::string_view path);

// Whether found(name) holds for one of the "/"-separated names of a path's text, empty ones skipped,
// asked in order until one does. Cheaper than components or path iterators, for paths checked often.
template <typename Found>
bool any_name(std::string_view path, Found found) {
  for (size_t at = 0; (at = path.find_first_not_of('/', at)) != std::string_view::npos;) {
    const size_t end = std::min(path.find('/', at), path.size());
    if (found(path.substr(at, end - at))) return true;
    at = end;
  }
  return false;
}

// realpath(3), refusing a path that holds a NUL byte (the system call would silently cut it there).
std::optional<std::filesystem::path> real_path(std::string_view path);

// Whether inner lies within outer (component by component) as this system's volumes compare names.
bool within_as_compared(const std::filesystem::path& inner, const std::filesystem::path& outer);

// The first root with exactly this share name.
const config::Root* find_root(const std::vector<config::Root>& roots, std::string_view name);

// A folder listing that never blocks (a FIFO is refused, not opened for reading) and skips "." and "..".
class Listing {
 public:
  // Which links on the way to the folder are followed.
  enum class Links {
    All,
    AllButLast,  // a link as the last step is refused
    None,        // for a real path: a link on any step is refused (fs::open_real)
  };
  static std::optional<Listing> open(std::string_view path, Links links = Links::All);
  Listing(Listing&& other) noexcept : dir_(std::exchange(other.dir_, nullptr)) {}
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
  Listing& operator=(Listing&&) = delete;
  ~Listing();

  // The next name, or nullptr at the end (or on a read error).
  const char* next();
  int fd() const;

 private:
  explicit Listing(DIR* dir) : dir_(dir) {}
  DIR* dir_;
};

}  // namespace parvisel::policy
