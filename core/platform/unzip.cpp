// Unpacking a release archive without the system's tools. Entries are written through folder
// descriptors opened without following links, and links are made only after every file, so no entry
// can be written outside the folder; a link itself may not lead out of the top folder that holds it
// (the application folder is moved elsewhere whole), nor, at the top, out of the unpack folder. The
// total unpacked is capped, counted from what is written, since declared sizes may lie.
#ifndef __APPLE__

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/util/fs.hpp"
#include "core/util/result.hpp"
#include "core/util/syserr.hpp"

namespace parvisel::platform {

namespace {

using fs::Fd;

std::string leaves(std::string_view name) {
  return "the update archive holds a path that leaves its folder: " + std::string(name);
}

// The entry's path as folder names; ".." and absolute paths are refused.
Result<std::vector<std::string>> components(std::string_view name) {
  if (name.empty() || name.front() == '/') return fail(leaves(name));
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= name.size()) {
    size_t slash = name.find('/', start);
    if (slash == std::string_view::npos) slash = name.size();
    std::string_view part = name.substr(start, slash - start);
    if (part == "..") return fail(leaves(name));
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = slash + 1;
  }
  if (parts.empty()) return fail(leaves(name));
  return parts;
}

// The folder made of the first `count` parts below root, created where missing; never through a link.
Result<Fd> open_folder(int root, const std::vector<std::string>& parts, size_t count, std::string_view name) {
  auto dir = fs::open_below(root, std::span(parts).first(count), {.create = true, .mode = 0755});
  if (dir) return std::move(*dir);
  if (dir.error() == ELOOP || dir.error() == ENOTDIR) return fail(leaves(name));
  return fail(os_error_text(dir.error()));
}

std::string zip_text(zip_error_t* error) { return zip_error_strerror(error); }

std::string damaged(std::string_view why) { return "the update archive is damaged: " + std::string(why); }

std::string size_text(std::uint64_t bytes) {
  for (auto [unit, name] : {std::pair{30, " GiB"}, std::pair{20, " MiB"}, std::pair{10, " KiB"}}) {
    const std::uint64_t one = std::uint64_t{1} << unit;
    if (bytes >= one && bytes % one == 0) return std::to_string(bytes / one) + name;
  }
  return std::to_string(bytes) + " bytes";
}

std::string too_large(std::uint64_t max_bytes) {
  return "the update archive unpacks to more than " + size_text(max_bytes);
}

// Longest link target taken; the system takes no longer one either.
constexpr size_t kMaxLinkTarget = 4096;
// Links followed in one resolution before it counts as a loop.
constexpr int kMaxLinkHops = 40;

struct Link {
  std::vector<std::string> parts;
  std::string target;
  std::string name;
};

// Links below a top folder are judged against it; links at the top, against the unpack folder.
size_t floor_of(const std::vector<std::string>& link_parts) { return link_parts.size() > 1 ? 1 : 0; }

// Whether a link's target, read as written from the link's own folder, stays inside.
bool target_stays_inside(const std::vector<std::string>& link_parts, std::string_view target) {
  if (target.empty() || target.front() == '/') return false;
  std::vector<std::string_view> at;
  for (size_t i = floor_of(link_parts); i + 1 < link_parts.size(); ++i) at.push_back(link_parts[i]);
  size_t start = 0;
  while (start <= target.size()) {
    size_t slash = target.find('/', start);
    if (slash == std::string_view::npos) slash = target.size();
    std::string_view part = target.substr(start, slash - start);
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
    } else if (!part.empty() && part != ".") {
      at.push_back(part);
    }
    start = slash + 1;
  }
  return true;
}

// Whether a made link, followed through the folders and links as unpacked, stays inside `base`, the
// folder it is judged against; `at` is the link's folder below base. Where a part does not exist the
// rest is read as written, so a dangling target is judged by where it would lead once it exists.
bool link_stays_inside(int base, std::vector<std::string> at, std::string_view target) {
  std::deque<std::string> todo;
  auto take = [&](std::string_view text) {
    if (text.empty() || text.front() == '/') return false;
    std::deque<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
      size_t slash = text.find('/', start);
      if (slash == std::string_view::npos) slash = text.size();
      parts.emplace_back(text.substr(start, slash - start));
      start = slash + 1;
    }
    todo.insert(todo.begin(), parts.begin(), parts.end());
    return true;
  };
  if (!take(target)) return false;
  bool real = true;  // every part so far is a folder on disk
  int hops = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return false;
      at.pop_back();
      continue;
    }
    if (real) {
      std::string path;
      for (const auto& folder : at) path += folder + "/";
      path += part;
      struct stat st{};
      // A part that is missing and one that is no folder both end the walk on disk; the link between them does not.
      // NOLINTNEXTLINE(bugprone-branch-clone)
      if (::fstatat(base, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        real = false;
      } else if (S_ISLNK(st.st_mode)) {
        char next[kMaxLinkTarget];
        const ssize_t n = ::readlinkat(base, path.c_str(), next, sizeof next);
        if (++hops > kMaxLinkHops || n <= 0 || static_cast<size_t>(n) >= sizeof next) return false;
        if (!take(std::string_view(next, static_cast<size_t>(n)))) return false;
        continue;  // read from the folder holding that link, which `at` still names
      } else if (!S_ISDIR(st.st_mode)) {
        real = false;
      }
    }
    at.push_back(std::move(part));
  }
  return true;
}

// Streams one member's bytes to sink, block by block.
template <class Sink>
Status copy_entry(zip_t* archive, zip_uint64_t index, std::string_view name, Sink&& sink) {
  zip_file_t* file = zip_fopen_index(archive, index, 0);
  if (file == nullptr) return fail(damaged(zip_text(zip_get_error(archive))));
  char buf[65536];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buf, sizeof buf);
    if (n < 0) {
      std::string why = zip_text(zip_file_get_error(file));
      zip_fclose(file);
      return fail(damaged(std::string(name) + ": " + why));
    }
    if (n == 0) break;
    if (Status taken = sink(buf, static_cast<size_t>(n)); !taken) {
      zip_fclose(file);
      return taken;
    }
  }
  if (zip_fclose(file) != 0) return fail(damaged(name));
  return {};
}

// NOLINTNEXTLINE(readability-function-cognitive-complexity): each entry's checks in order
Status unpack(zip_t* archive, int root, std::uint64_t max_bytes) {
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  // What the archive declares refuses the plain case before anything is written.
  std::uint64_t declared = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0) continue;
    if ((st.valid & ZIP_STAT_SIZE) == 0) continue;
    if (st.size > max_bytes - declared) return fail(too_large(max_bytes));
    declared += st.size;
  }
  std::uint64_t unpacked = 0;
  auto count_in = [&](size_t n) -> Status {
    if (n > max_bytes - unpacked) return fail(too_large(max_bytes));
    unpacked += n;
    return {};
  };

  std::vector<Link> links;
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    const char* raw_name = zip_get_name(archive, index, ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) return fail(damaged(zip_text(zip_get_error(archive))));
    const std::string name = raw_name;
    auto parts = PARVISEL_TRY(components(name));

    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    zip_file_get_external_attributes(archive, index, 0, &system, &attributes);
    const mode_t mode = system == ZIP_OPSYS_UNIX ? static_cast<mode_t>(attributes >> 16) : 0;
    const bool folder = name.back() == '/' || S_ISDIR(mode);

    if (folder) {
      PARVISEL_TRY(open_folder(root, parts, parts.size(), name));
      continue;
    }
    if (S_ISLNK(mode)) {
      std::string target;
      auto append = [&](const char* bytes, size_t n) -> Status {
        if (auto counted = count_in(n); !counted) return counted;
        if (target.size() + n >= kMaxLinkTarget) return fail(damaged(name + ": the link's target is too long"));
        target.append(bytes, n);
        return {};
      };
      if (auto read = copy_entry(archive, index, name, append); !read) return read;
      if (!target_stays_inside(parts, target)) return fail(leaves(name));
      links.push_back({std::move(parts), std::move(target), name});
      continue;
    }
    auto dir = PARVISEL_TRY(open_folder(root, parts, parts.size() - 1, name));
    mode_t perms = mode & 0777;
    if (perms == 0) perms = 0644;
    Fd out(::openat(dir.get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, perms));
    if (out.get() < 0) {
      if (errno == EEXIST || errno == ELOOP) return fail(damaged(name + " appears twice"));
      return fail(last_os_error());
    }
    auto write = [&](const char* bytes, size_t n) -> Status {
      if (auto counted = count_in(n); !counted) return counted;
      return fs::write_all(out.get(), std::string_view(bytes, n));
    };
    if (auto written = copy_entry(archive, index, name, write); !written) return written;
  }

  for (const Link& link : links) {
    auto dir = PARVISEL_TRY(open_folder(root, link.parts, link.parts.size() - 1, link.name));
    if (::symlinkat(link.target.c_str(), dir.get(), link.parts.back().c_str()) != 0) {
      if (errno == EEXIST) return fail(damaged(link.name + " appears twice"));
      return fail(last_os_error());
    }
  }
  // Now that every link is there: one may lead out through another.
  for (const Link& link : links) {
    const size_t floor = floor_of(link.parts);
    auto base = PARVISEL_TRY(open_folder(root, link.parts, floor, link.name));
    std::vector<std::string> at(link.parts.begin() + static_cast<std::ptrdiff_t>(floor), link.parts.end() - 1);
    if (!link_stays_inside(base.get(), std::move(at), link.target)) return fail(leaves(link.name));
  }
  return {};
}

}  // namespace

Status unzip_into(const std::filesystem::path& archive, const std::filesystem::path& into, std::uint64_t max_bytes) {
  int code = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
  if (zip == nullptr) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(damaged(why));
  }
  Fd root(::open(into.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  Status result = root.get() < 0 ? Status(fail(last_os_error())) : unpack(zip, root.get(), max_bytes);
  zip_discard(zip);
  return result;
}

}  // namespace parvisel::platform

#endif
