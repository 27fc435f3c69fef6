/*
 * Splits path text, resolves and compares real paths, and lists folders. components and find_root
 * work on what they are given, while real_path and Listing go to the disk. A Listing owns its
 * directory stream: open hands the descriptor over to the stream, and the destructor closes both.
 */
#include "core/policy/path_text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/platform/names.hpp"
#include "core/policy/private_names.hpp"
#include "core/util/fs.hpp"

namespace parvisel::policy {

// The views point into path, which must outlive the result. "/a//b/" gives Root, a and b.
std::vector<Component> components(std::string_view path) {
  std::vector<Component> out;
  if (path.starts_with('/')) out.push_back({Component::Root, path.substr(0, 1)});
  for (size_t i = 0; i < path.size();) {
    size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(i, end - i);
    if (part == ".")
      out.push_back({Component::Current, part});
    else if (part == "..")
      out.push_back({Component::Parent, part});
    else if (!part.empty())
      out.push_back({Component::Name, part});
    i = end + 1;
  }
  return out;
}

std::optional<std::filesystem::path> real_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  auto real = fs::canonical(std::filesystem::path(path));
  if (!real) return std::nullopt;
  return std::move(*real);
}

bool within_as_compared(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  if (!platform::names_compare_folded()) return fs::is_within(inner, outer);
  auto compared = [](const std::filesystem::path& path) {
    std::filesystem::path out;
    // Both sides take the same form, so names that differ only in ways the volume ignores still
    // match.
    for (const auto& part : path) out /= compared_form(part.native());
    return out;
  };
  return fs::is_within(compared(inner), compared(outer));
}

const config::Root* find_root(const std::vector<config::Root>& roots, std::string_view name) {
  for (const auto& root : roots)
    if (root.name == name) return &root;
  return nullptr;
}

std::optional<Listing> Listing::open(std::string_view path, Links links) {
  if (path.find('\0') != std::string_view::npos) return std::nullopt;
  constexpr int flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
  int fd = -1;
  if (links == Links::None) {
    auto opened = fs::open_real(std::string(path), flags);
    if (!opened) {
      // Puts the error where a plain open would leave it, so both ways of opening report alike.
      errno = opened.error();
      return std::nullopt;
    }
    fd = opened->release();
  } else {
    // O_NOFOLLOW concerns the last step alone; links above it are still followed.
    fd = ::open(std::string(path).c_str(), links == Links::AllButLast ? flags | O_NOFOLLOW : flags);
  }
  if (fd < 0) return std::nullopt;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return std::nullopt;
  }
  return Listing(dir);
}

Listing::~Listing() {
  if (dir_ != nullptr) ::closedir(dir_);
}

const char* Listing::next() {
  while (dirent* entry = ::readdir(dir_)) {
    std::string_view name = entry->d_name;
    // The name belongs to the stream and holds only until the next call or the listing's end, so
    // copy it to keep it.
    if (name != "." && name != "..") return entry->d_name;
  }
  return nullptr;
}

// Borrowed from the stream and closed with it, so callers must not close it.
int Listing::fd() const { return ::dirfd(dir_); }

}  // namespace parvisel::policy
