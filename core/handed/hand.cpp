#include "core/handed/handed.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>

#include "core/docs/kind.hpp"
#include "core/policy/private_names.hpp"
#include "core/util/fs.hpp"
#include "core/util/syserr.hpp"
#include "core/util/text.hpp"

namespace parvisel::handed {

namespace {

namespace stdfs = std::filesystem;

constexpr std::uint64_t kMaxSize = 209715200;
constexpr size_t kHead = 4096;

// The last name of a path, ignoring trailing slashes; empty for "/", "." and "..".
std::string last_name(const std::string& path) {
  std::string_view p = path;
  while (p.size() > 1 && p.ends_with('/')) p.remove_suffix(1);
  size_t slash = p.rfind('/');
  std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  if (name == "." || name == "..") return {};
  return std::string(name);
}

std::string cleaned(std::string_view raw) { return policy::plain_spaces(text::lossy_utf8(raw)); }

// Stem and extension split at the last dot; a leading dot alone does not start an extension.
std::string numbered(std::string_view name, unsigned n) {
  size_t dot = name.rfind('.');
  const std::string number = "-" + std::to_string(n);
  if (dot == std::string_view::npos || dot == 0) return std::string(name) + number;
  return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
}

// Valid UTF-8, allowing the read to have stopped inside the last character.
bool text_head(std::string_view head, bool cut) {
  if (text::valid_utf8(head)) return true;
  if (!cut) return false;
  for (size_t drop = 1; drop <= 3 && drop < head.size(); ++drop) {
    const auto b = static_cast<unsigned char>(head[head.size() - drop]);
    if ((b & 0xC0) == 0x80) continue;
    if (b < 0xC2 || b > 0xF4) return false;  // not a byte any character starts with
    const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > drop && text::valid_utf8(head.substr(0, head.size() - drop));
  }
  return false;
}

std::string kind_of(const std::string& copy, std::string_view head, bool cut) {
  if (docs::image_mime(copy, head)) return "picture";
  if (docs::kind_of(copy)) return "document";
  if (head.find('\0') != std::string_view::npos) return "file";
  return text_head(head, cut) ? "text" : "file";
}

struct Copied {
  stdfs::path path;
  std::string final_name;
  std::uint64_t size = 0;
  std::string head;  // the first bytes, at most kHead
};

// Copies an open regular file into a fresh file of the open folder: the name itself, else name-2,
// name-3, … Created exclusively and never through a link; a half-written copy is removed.
Result<Copied> copy_into(int from, mode_t mode, int folder, const stdfs::path& folder_path, const std::string& name) {
  Copied out;
  int to = -1;
  for (unsigned n = 1; to < 0; ++n) {
    out.final_name = n == 1 ? name : numbered(name, n);
    to = ::openat(folder, out.final_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (to < 0 && errno != EEXIST) return fail(last_os_error());
  }
  out.path = folder_path / out.final_name;
  auto abandon = [&](std::string message) -> Result<Copied> {
    ::close(to);
    ::unlinkat(folder, out.final_name.c_str(), 0);
    return fail(std::move(message));
  };
  std::string buf(1 << 17, '\0');
  for (;;) {
    ssize_t n = ::read(from, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return abandon(last_os_error());
    if (n == 0) break;
    if (out.head.size() < kHead) out.head.append(buf.data(), std::min(static_cast<size_t>(n), kHead - out.head.size()));
    if (auto w = fs::write_all(to, std::string_view(buf.data(), static_cast<size_t>(n))); !w) return abandon(w.error());
    out.size += static_cast<std::uint64_t>(n);
  }
  if (::fchmod(to, mode & 0777) != 0) return abandon(last_os_error());
  if (::close(to) != 0) {
    std::string message = last_os_error();
    ::unlinkat(folder, out.final_name.c_str(), 0);
    return fail(message);
  }
  return out;
}

// The stamp's folder, made where missing, reached from the handed-files folder without following a
// link: a stamp folder swapped for one never carries a copy out of the folder.
Result<fs::Fd> open_stamp_folder(std::string_view stamp) {
  const stdfs::path root = dir();
  PARVISEL_TRY(fs::create_dirs(root));
  auto start = fs::open_folder(root);
  if (!start) return fail(os_error_text(start.error()));
  std::vector<std::string> names;
  for (const auto& part : stdfs::path(stamp))
    if (!part.empty() && part != ".") names.push_back(part.native());
  auto folder = fs::open_below(start->get(), names, {.create = true});
  if (!folder) return fail(os_error_text(folder.error()));
  return std::move(*folder);
}

// One source; the error text when it is refused or fails.
Result<Handed> hand_one(const stdfs::path& source, std::string_view stamp) {
  const std::string name = cleaned(last_name(source.string()));
  if (name.empty()) return fail("that stays private");
  if (policy::denied_name(name)) return fail(name + " stays private");
  auto os_failure = [&](const std::string& message) { return fail(name + ": " + message); };

  struct stat st{};
  if (::stat(source.c_str(), &st) != 0) return os_failure(last_os_error());
  if (S_ISDIR(st.st_mode)) return fail(name + " is a folder; share it instead (Settings › Folders)");
  if (!S_ISREG(st.st_mode)) return fail(name + " is not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > kMaxSize)
    return fail(name + " is larger than " + std::to_string(kMaxSize / 1048576) + " MB");

  // Copy the file a link leads to, never a private one behind an innocent name, and open it without
  // following a link swapped in since, nor waiting on something that is not a plain file.
  auto real = fs::canonical(source);
  if (!real) return os_failure(real.error());
  if (policy::denied_name(cleaned(real->filename().string()))) return fail(name + " stays private");
  int from = ::open(real->c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (from < 0) return os_failure(last_os_error());
  struct stat opened{};
  if (::fstat(from, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(from);
    return fail(name + " is not a regular file");
  }

  auto folder = open_stamp_folder(stamp);
  if (!folder) {
    ::close(from);
    return os_failure(folder.error());
  }
  auto copied = copy_into(from, opened.st_mode, folder->get(), dir() / stamp, name);
  ::close(from);
  if (!copied) return os_failure(copied.error());

  const bool cut = copied->size > copied->head.size();
  return Handed{
      .name = copied->final_name,
      .path = std::string(stamp) + "/" + copied->final_name,
      .kind = kind_of(copied->path.string(), copied->head, cut),
      .size = copied->size,
  };
}

}  // namespace

stdfs::path dir() {
  if (const char* value = std::getenv("PARVISEL_HANDED"); value != nullptr && *value != '\0' && text::valid_utf8(value))
    return stdfs::path(value);
  if (auto home = fs::home_dir()) return *home / "Parvisel" / "Handed";
  return stdfs::path(".") / "Parvisel" / "Handed";
}

bool ensure(Config& config) {
  const stdfs::path folder = dir();
  (void)fs::create_dirs(folder);  // a missing folder shows later as a missing path
  for (const Root& root : config.roots)
    if (root.name == "handed") return false;
  config.roots.push_back(Root{.name = "handed", .path = folder.string(), .mode = config::Mode::Careful});
  return true;
}

Batch hand(const std::vector<stdfs::path>& sources, std::string_view stamp) {
  Batch batch;
  for (const auto& source : sources) {
    if (auto one = hand_one(source, stamp)) {
      batch.files.push_back(std::move(*one));
    } else {
      batch.errors.push_back(std::move(one.error()));
    }
  }
  return batch;
}

}  // namespace parvisel::handed
