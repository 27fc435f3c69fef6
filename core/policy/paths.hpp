#pragma once
// Turning (share name, relative path) into a real path inside a shared folder, or saying why not.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/util/result.hpp"

namespace parvisel::policy {

// Why a path cannot be used; text() is the wording the agent receives.
class PathError {
 public:
  enum Kind { NoRoot, NotRelative, Escapes, Private, Missing, Symlink, Folder, GitFolder };

  PathError(Kind kind) : kind(kind) {}  // NOLINT: implicit on purpose, so `return PathError::Missing` reads well
  std::string_view text() const;
  bool operator==(const PathError&) const = default;

  Kind kind;
};

struct Resolved {
  std::filesystem::path path;  // canonical (for a write target: the canonical folder and the file name)
  std::string shown;           // "share/below/the/folder", or the bare share name
  // The canonical shared folder: writers walk from it to path's folder, so a folder swapped for a link
  // after this check is refused rather than followed.
  std::filesystem::path root;
  // The last step was seen, without following a link, to be a regular file: a reader need not look again
  // before opening it (it opens without following a link and checks what it opened all the same).
  bool regular_file = false;
};

using Resolution = Expected<Resolved, PathError>;

// What a write does with a missing folder on the way to its target.
enum class Parents { MustExist, MayBeMissing, Create };

// For reading and listing: the thing must exist; look-alike spaces in names are forgiven.
Resolution resolve(const std::vector<config::Root>& roots, std::string_view root, std::string_view path);

// For writing: the target may be missing but is never a link or a folder; links on the way stay inside.
Resolution resolve_target(const std::vector<config::Root>& roots, std::string_view root, std::string_view path,
                          Parents parents);

// The path below base whose names equal rel's up to look-alike spaces, when there is one.
std::optional<std::filesystem::path> resolve_loose(const std::filesystem::path& base, std::string_view rel);

// Whether real (a real path) is `linked`, the file config.json links to (an owner who keeps it with their
// dotfiles), or a temporary of its saves beside it: they hold the account key and the shares, as the
// settings folder does.
bool holds_linked_settings(const std::filesystem::path& real, const std::filesystem::path& linked);
// Whether a file of this name may be one of them: the cheap test before a path is made real.
bool named_as_linked_settings(std::string_view name, const std::filesystem::path& linked);

// Where Parvisel's own configuration folder is, as a real path, also before it is first made (then its
// nearest existing ancestor made canonical and the rest appended). Nothing in it is ever handed out.
std::filesystem::path settings_folder();

}  // namespace parvisel::policy
