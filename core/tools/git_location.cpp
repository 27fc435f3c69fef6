#include "core/tools/git_location.hpp"

#include <sys/stat.h>

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/util/fs.hpp"

namespace parvisel::tools {

namespace {

namespace stdfs = std::filesystem;

// git follows no deeper chain of borrowed object folders.
constexpr int kAlternatesDepth = 6;
// More than any path git writes into these small files.
constexpr size_t kPointerFileMax = 65536;

bool is_regular(const stdfs::path& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A ".git" file or "commondir" as git reads it: the whole file less its line ends.
std::optional<std::string> pointer_text(const stdfs::path& path) {
  auto text = fs::read_file(path);
  if (!text || text->size() > kPointerFileMax) return std::nullopt;
  while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
  return *text;
}

// A path relative to base made real; none when nothing is there (git could not use it either).
std::optional<stdfs::path> real_from(const stdfs::path& base, const std::string& written) {
  const stdfs::path path = stdfs::path(written).is_absolute() ? stdfs::path(written) : base / written;
  auto real = fs::canonical(path);
  if (!real) return std::nullopt;
  return *real;
}

// objects is the folder as git names it: git joins a relative entry to that name and drops ".." by
// the text, not by the links on the way; both readings must stay inside.
bool alternates_inside(const stdfs::path& objects, const stdfs::path& share, int depth, std::set<stdfs::path>& seen) {
  if (!seen.insert(objects.lexically_normal()).second) return true;
  const stdfs::path list = objects / "info" / "alternates";
  if (!is_regular(list)) return true;
  auto text = fs::read_file(list);
  if (!text) return false;
  const auto real_objects = fs::canonical(objects);
  std::string_view rest = *text;
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty() || line.starts_with('#')) continue;
    if (line.starts_with('"')) return false;  // quoted: not read back here, so not trusted
    const stdfs::path written{std::string(line)};
    const stdfs::path named = (written.is_absolute() ? written : objects / written).lexically_normal();
    for (const auto& reading : {real_from(objects, named.string()),
                                real_objects ? real_from(*real_objects, std::string(line)) : std::nullopt})
      if (reading && !fs::is_within(*reading, share)) return false;
    if (std::error_code missing; !stdfs::exists(named, missing)) continue;
    if (depth + 1 >= kAlternatesDepth) return false;
    if (!alternates_inside(named, share, depth + 1, seen)) return false;
  }
  return true;
}

}  // namespace

bool sends_git_on(const stdfs::path& folder) {
  struct stat st{};
  if (::stat(folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return true;
  const stdfs::path dot = folder / ".git";
  if (::lstat(dot.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return true;
  for (const stdfs::path& git_dir : {folder, dot})
    for (const char* pointer : {"commondir", "objects/info/alternates", "objects/info/http-alternates"})
      if (::lstat((git_dir / pointer).c_str(), &st) == 0) return true;
  return false;
}

bool git_parts_inside(const stdfs::path& entry, const stdfs::path& share) {
  struct stat st{};
  if (::stat(entry.c_str(), &st) != 0) return true;
  auto real = fs::canonical(entry);
  if (!real || !fs::is_within(*real, share)) return false;

  stdfs::path git_dir = *real;
  if (S_ISREG(st.st_mode)) {
    auto text = pointer_text(*real);
    if (!text) return false;
    constexpr std::string_view kPrefix = "gitdir: ";
    if (!text->starts_with(kPrefix)) return true;  // git refuses such a file
    auto target = real_from(entry.parent_path(), text->substr(kPrefix.size()));
    if (!target) return true;
    if (!fs::is_within(*target, share)) return false;
    git_dir = *target;
  } else if (!S_ISDIR(st.st_mode)) {
    return false;
  }

  stdfs::path common = git_dir;
  if (const stdfs::path pointer = git_dir / "commondir"; is_regular(pointer)) {
    auto text = pointer_text(pointer);
    if (!text) return false;
    auto target = real_from(git_dir, *text);
    if (!target) return true;
    if (!fs::is_within(*target, share)) return false;
    common = *target;
  }

  const stdfs::path objects = common / "objects";
  auto real_objects = fs::canonical(objects);
  if (!real_objects) return true;
  if (!fs::is_within(*real_objects, share)) return false;
  std::set<stdfs::path> seen;
  return alternates_inside(objects, share, 0, seen);
}

stdfs::path weakly_real(const stdfs::path& path) {
  std::error_code error;
  stdfs::path real = stdfs::weakly_canonical(path, error);
  if (error) real = path.lexically_normal();
  while (!real.has_filename() && real.has_relative_path()) real = real.parent_path();
  return real;
}

}  // namespace parvisel::tools
