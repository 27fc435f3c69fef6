#pragma once
// File-system helpers shared by every module: whole-file reads, atomic writes, canonical paths.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/result.hpp"

namespace parvisel::fs {

namespace stdfs = std::filesystem;

struct AtomicWrite {
  mode_t mode = 0600;
  // A fixed temporary name beside the target; a stale file of that name is removed first.
  // Empty: a fresh name carrying the process id and a counter, so concurrent writers never share one.
  stdfs::path temp;
  bool sync = true;  // force the data to storage before the rename
};

// Writes bytes to a temporary file beside the target (created exclusively, never through a link),
// then renames it over the target. On failure the target is untouched and the temporary removed.
Status write_atomic(const stdfs::path& target, std::string_view bytes, const AtomicWrite& how = {});

// A temporary name beside target that carries the process id and a per-process counter; never longer
// than a legal file name.
stdfs::path temp_beside(const stdfs::path& target);

// ".<name>.parvisel-<pid>" in parent, for a file that replaces name there: the name is read lossily and
// shortened (never mid-character) so the whole stays a legal file name.
stdfs::path replacement_temp(const stdfs::path& parent, const std::string& name);

Result<std::string> read_file(const stdfs::path& path);

// realpath(3): absolute, links resolved, no "." or "..".
Result<stdfs::path> canonical(const stdfs::path& path);

// HOME when set and not empty, else the user database's home folder when not empty.
std::optional<stdfs::path> home_dir();

// Creates the folder and its missing ancestors (mode 0777 less the umask).
Status create_dirs(const stdfs::path& dir);

// Whether inner equals outer or lies below it, compared component by component.
bool is_within(const stdfs::path& inner, const stdfs::path& outer);

}  // namespace parvisel::fs
