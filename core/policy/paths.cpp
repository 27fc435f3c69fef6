#include "core/policy/paths.hpp"

#include <sys/stat.h>

#include <algorithm>

#include "core/policy/git_folder.hpp"
#include "core/policy/path_text.hpp"
#include "core/policy/private_names.hpp"
#include "core/util/fs.hpp"
#include "core/util/text.hpp"

namespace parvisel::policy {

namespace stdfs = std::filesystem;

namespace {

std::unexpected<PathError> error(PathError::Kind kind) { return std::unexpected<PathError>(kind); }

bool private_component(std::string_view name) { return denied_name(text::lossy_utf8(name)); }

// The file config.json links to, or a temporary of its saves.
bool kept_by_link(const stdfs::path& real) {
  const auto linked = config::linked_file();
  return linked && holds_linked_settings(real, *linked);
}

// The part of inner below outer (which it lies within), as "/"-joined text, or the first private name.
Expected<std::string, PathError> below(const stdfs::path& inner, const stdfs::path& outer) {
  size_t skip = 0;
  any_name(outer.native(), [&](std::string_view) {
    ++skip;
    return false;
  });
  std::string rest;
  const bool denied = any_name(inner.native(), [&](std::string_view name) {
    if (skip > 0) {
      --skip;
      return false;
    }
    const std::string shown = text::lossy_utf8(name);
    if (denied_name(shown)) return true;
    if (!rest.empty()) rest += '/';
    rest += shown;
    return false;
  });
  if (denied) return error(PathError::Private);
  return rest;
}

// The shared folder's path joined with rel, when that is a real path as written with no link on its way
// from the root of the system: then both are real, seen in one call. nullopt otherwise (also for a rel
// that ends in "/", whose meaning depends on what it names).
std::optional<stdfs::path> plain_target(const std::string& share, std::string_view rel,
                                        const std::vector<Component>& parts, bool& regular) {
  if (rel.ends_with('/')) return std::nullopt;
  std::string joined = share;
  for (const auto& part : parts) {
    if (part.kind != Component::Name) continue;
    joined += '/';
    joined += part.text;
  }
  const auto st = fs::status_if_real(joined);
  if (!st) return std::nullopt;
  regular = S_ISREG(st->st_mode);
  return stdfs::path(std::move(joined));
}

// The real path of rel below the real folder base when no step of it is a link: each name looked at
// where it is, without following it. nullopt for anything else (a link, a missing name, a name below a
// file), which the full resolution then answers. regular: whether the last step is a regular file.
std::optional<stdfs::path> plain_below(const stdfs::path& base, std::string_view rel,
                                       const std::vector<Component>& parts, bool& regular) {
  std::string at = base.native();
  bool folder = true;
  bool file = false;
  for (const auto& part : parts) {
    if (!folder) return std::nullopt;
    if (part.kind != Component::Name) continue;
    if (!at.ends_with('/')) at += '/';
    at += part.text;
    struct stat st{};
    if (::lstat(at.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return std::nullopt;
    folder = S_ISDIR(st.st_mode);
    file = S_ISREG(st.st_mode);
  }
  if (!folder && rel.ends_with('/')) return std::nullopt;
  regular = file;
  return stdfs::path(std::move(at));
}

// Why a path that does not resolve gives nothing: missing, or in a git folder, where a miss would tell
// what the folder does not hold. The deepest step of the path that is there is found by halving (all
// steps above one that is there are there too), so a deep path costs a few lookups, not one a step.
PathError::Kind missing_below(const stdfs::path& base, const std::vector<Component>& parts) {
  std::vector<std::string_view> names;
  for (const auto& part : parts)
    if (part.kind == Component::Name) names.push_back(part.text);
  const auto joined = [&](size_t steps) {
    std::string path = base.native();
    for (size_t i = 0; i < steps; ++i) {
      path += '/';
      path += names[i];
    }
    return path;
  };
  size_t there = 0, beyond = names.size() + 1;
  while (beyond - there > 1) {
    const size_t steps = there + (beyond - there) / 2;
    struct stat st{};
    if (::stat(joined(steps).c_str(), &st) == 0)
      there = steps;
    else
      beyond = steps;
  }
  const auto at = real_path(joined(there));
  return at && fs::is_within(*at, base) && within_git_folder(*at, base) ? PathError::GitFolder : PathError::Missing;
}

std::string shown_as(std::string_view share, const std::string& rest) {
  std::string shown(share);
  if (!rest.empty()) shown += "/" + rest;
  return shown;
}

}  // namespace

std::string_view PathError::text() const {
  switch (kind) {
    case NoRoot: return "no shared folder by that name";
    case NotRelative: return "paths are relative to a shared folder";
    case Escapes: return "that path leaves the shared folder";
    case Private: return "that is private and never shared";
    case Missing: return "no such file or folder";
    case Symlink: return "that is a symbolic link; writes never follow links";
    case Folder: return "that is a folder, not a file";
    case GitFolder: return "that is inside a repository's git folder; use the git tools for the repository";
  }
  return "no such file or folder";
}

// A save's temporary holds it too until its rename, or for good when the save was killed.
bool holds_linked_settings(const stdfs::path& real, const stdfs::path& linked) {
  return within_as_compared(real, linked) || (within_as_compared(real, linked.parent_path()) &&
                                              fs::temp_of(real.filename().native(), linked.filename().native()));
}

bool named_as_linked_settings(std::string_view name, const stdfs::path& linked) {
  const stdfs::path own = linked.filename();
  return compared_form(name) == compared_form(own.native()) || fs::temp_of(name, own.native());
}

stdfs::path settings_folder() {
  stdfs::path dir = config::dir();
  if (dir.empty()) dir = ".";
  std::error_code ec;
  stdfs::path absolute = stdfs::absolute(dir, ec);
  if (ec) absolute = dir;
  // Not there yet: it may be created later, so its place is what counts.
  stdfs::path tail;
  for (stdfs::path probe = absolute;;) {
    if (auto real = real_path(probe.native())) {
      stdfs::path out = tail.empty() ? *real : (*real / tail).lexically_normal();
      if (out.has_parent_path() && out.filename().empty()) out = out.parent_path();
      return out;
    }
    stdfs::path parent = probe.parent_path();
    if (parent.empty() || parent == probe) return absolute.lexically_normal();
    if (!probe.filename().empty()) tail = tail.empty() ? probe.filename() : probe.filename() / tail;
    probe = std::move(parent);
  }
}

std::optional<stdfs::path> resolve_loose(const stdfs::path& base, std::string_view rel) {
  if (rel.find('\0') != std::string_view::npos) return std::nullopt;
  stdfs::path current = base;
  for (const auto& part : components(rel)) {
    if (part.kind != Component::Name) continue;
    stdfs::path exact = current / part.text;
    struct stat st{};
    if (::stat(exact.c_str(), &st) == 0) {
      current = std::move(exact);
      continue;
    }
    auto listing = Listing::open(current.native());
    if (!listing) return std::nullopt;
    const std::string wanted = plain_spaces(part.text);
    const char* found = nullptr;
    while (const char* name = listing->next()) {
      if (plain_spaces(name) == wanted) {
        found = name;
        break;
      }
    }
    if (found == nullptr) return std::nullopt;
    current /= found;
  }
  return current;
}

Resolution resolve(const std::vector<config::Root>& roots, std::string_view root, std::string_view path) {
  const config::Root* share = find_root(roots, root);
  if (share == nullptr) return error(PathError::NoRoot);
  if (path.find('\0') != std::string_view::npos) return error(PathError::Escapes);
  if (path.starts_with('/') || path.starts_with('~')) return error(PathError::NotRelative);
  const auto parts = components(path);
  for (const auto& part : parts) {
    switch (part.kind) {
      case Component::Current: break;
      case Component::Name:
        if (private_component(part.text)) return error(PathError::Private);
        if (git_folder_name(part.text)) return error(PathError::GitFolder);
        break;
      case Component::Parent:
      case Component::Root: return error(PathError::Escapes);
    }
  }

  bool regular = false;
  std::optional<stdfs::path> base, real;
  if (auto target = plain_target(share->path, path, parts, regular)) {
    base = share->path;
    real = std::move(*target);
  } else {
    base = real_path(share->path);
  }
  if (!base) return error(PathError::Missing);
  // Only what exists can be read, so a settings folder not made yet needs no guarding here.
  const auto own = fs::canonical(config::dir());
  if (own && within_as_compared(*base, *own)) return error(PathError::Private);

  if (!real) real = plain_below(*base, path, parts, regular);
  if (!real) real = real_path((*base / path).native());
  if (!real) {
    auto loose = resolve_loose(*base, path);
    if (!loose) return error(missing_below(*base, parts));
    real = real_path(loose->native());
    if (!real) return error(PathError::Missing);
  }
  if (!fs::is_within(*real, *base)) return error(PathError::Escapes);
  auto rest = below(*real, *base);
  if (!rest) return std::unexpected(rest.error());
  // A folder shared around the settings folder never opens a way into it.
  if (own && within_as_compared(*real, *own)) return error(PathError::Private);
  if (kept_by_link(*real)) return error(PathError::Private);
  // Nor a git folder: the shared folder itself, one on the way, or one a link leads into.
  if (within_git_folder(*real, *base, regular)) return error(PathError::GitFolder);
  return Resolved{std::move(*real), shown_as(share->name, *rest), std::move(*base), regular};
}

Resolution resolve_target(const std::vector<config::Root>& roots, std::string_view root, std::string_view path,
                          Parents parents) {
  const config::Root* share = find_root(roots, root);
  if (share == nullptr) return error(PathError::NoRoot);
  if (path.find('\0') != std::string_view::npos) return error(PathError::Escapes);
  if (text::trim(path).empty()) return error(PathError::Escapes);
  if (path.starts_with('~') || path.starts_with('/')) return error(PathError::NotRelative);
  std::vector<std::string_view> names;
  for (const auto& part : components(path)) {
    switch (part.kind) {
      case Component::Current: break;
      case Component::Name:
        if (private_component(part.text)) return error(PathError::Private);
        // Nothing named .git is ever written: not a git folder's insides, nor a file naming one.
        if (git_folder_name(part.text)) return error(PathError::GitFolder);
        names.push_back(part.text);
        break;
      case Component::Parent:
      case Component::Root: return error(PathError::Escapes);
    }
  }
  if (names.empty()) return error(PathError::Escapes);

  auto base = real_path(share->path);
  if (!base) return error(PathError::Missing);
  const stdfs::path own = settings_folder();
  if (within_as_compared(*base, own)) return error(PathError::Private);
  if (within_git_folder(*base, *base)) return error(PathError::GitFolder);

  stdfs::path current = *base;
  bool unchecked = false;
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    stdfs::path candidate = current / names[i];
    if (within_as_compared(candidate, own)) return error(PathError::Private);
    if (unchecked) {
      current = std::move(candidate);
      continue;
    }
    struct stat st{};
    if (::lstat(candidate.c_str(), &st) != 0) {
      switch (parents) {
        case Parents::MustExist: return error(PathError::Missing);
        case Parents::MayBeMissing: unchecked = true; break;
        case Parents::Create: {
          // Made inside the folder reached without links, never where a swapped-in link points.
          auto at = fs::open_inside(*base, current);
          if (!at || ::mkdirat(at->get(), std::string(names[i]).c_str(), 0777) != 0) return error(PathError::Missing);
          break;
        }
      }
      current = std::move(candidate);
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      current = std::move(candidate);
      // Checked before anything is made inside it.
      if (laid_out_as_git_folder(current)) return error(PathError::GitFolder);
    } else if (S_ISLNK(st.st_mode)) {
      auto real = real_path(candidate.native());
      if (!real) return error(PathError::Missing);
      struct stat target{};
      if (!fs::is_within(*real, *base) || ::stat(real->c_str(), &target) != 0 || !S_ISDIR(target.st_mode))
        return error(PathError::Escapes);
      // Checked now rather than at the end, so no folder is ever created inside a private one.
      if (auto rest = below(*real, *base); !rest) return std::unexpected(rest.error());
      if (within_git_folder(*real, *base)) return error(PathError::GitFolder);
      current = std::move(*real);
    } else {
      return error(PathError::Missing);
    }
    if (within_as_compared(current, own)) return error(PathError::Private);
  }

  stdfs::path target = current / names.back();
  struct stat st{};
  if (::lstat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return error(PathError::Folder);
    if (S_ISLNK(st.st_mode)) return error(PathError::Symlink);
  }
  if (!fs::is_within(target, *base)) return error(PathError::Escapes);
  auto rest = below(target, *base);
  if (!rest) return std::unexpected(rest.error());
  if (within_as_compared(target, own)) return error(PathError::Private);
  if (kept_by_link(target)) return error(PathError::Private);
  return Resolved{std::move(target), shown_as(share->name, *rest), std::move(*base)};
}

}  // namespace parvisel::policy
