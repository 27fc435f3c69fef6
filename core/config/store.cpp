// Where config.json lives, how it is loaded and saved, and the writers that change one field of it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "core/config/config.hpp"
#include "core/platform/folders.hpp"
#include "core/util/fs.hpp"
#include "core/util/process.hpp"
#include "core/util/syserr.hpp"
#include "core/util/text.hpp"

namespace parvisel::config {

std::mutex SAVE;

namespace {

constexpr const char* FILE_NAME = "config.json";

// A file the reader refuses is kept under a name of its own before anything replaces it, so the
// owner's keys and shares in it are never lost to a writer that started from the default.
Status set_aside_if_unreadable(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) return {};
  if (auto bytes = fs::read_file_at(folder, name); bytes && from_text(*bytes)) return {};
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string base = name + ".unreadable-" + std::to_string(now);
  for (int n = 1; n <= 1000; ++n) {
    const std::string aside = n == 1 ? base : base + "-" + std::to_string(n);
    if (::fstatat(folder, aside.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    if (errno != ENOENT) return fail(last_os_error());
    if (::renameat(folder, name.c_str(), folder, aside.c_str()) != 0) return fail(last_os_error());
    return {};
  }
  return fail("there is no free name to keep the unreadable settings file aside");
}

// Older versions saved through one fixed temporary name; one they left behind is cleared away, and
// what cannot be cleared fails the save as it did then.
Status remove_old_temporary(int folder, std::filesystem::path name) {
  name.replace_extension("json.tmp");
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return fail(last_os_error());
  return {};
}

template <class Change>
Status change_saved(Change change) {
  SaveLock lock;
  Config c = Config::load();
  change(c);
  return c.save();
}

}  // namespace

SaveLock::SaveLock() : threads_(SAVE) {
  const std::filesystem::path folder = dir();
  if (!fs::create_dirs(folder)) return;
  folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_ < 0) return;
  int locked;
  while ((locked = ::flock(folder_, LOCK_EX)) != 0 && errno == EINTR) {
  }
  if (locked != 0) {
    ::close(folder_);
    folder_ = -1;
  }
}

SaveLock::~SaveLock() {
  if (folder_ >= 0) ::close(folder_);  // closing the only descriptor of the lock releases it
}

std::filesystem::path dir() {
  if (const char* home = std::getenv("PARVISEL_HOME"); home != nullptr && text::valid_utf8(home))
    return std::filesystem::path(home);
  return platform::config_folder(fs::home_dir());
}

Config Config::load() { return load_from(dir() / FILE_NAME); }

Config Config::load_from(const std::filesystem::path& path) {
  auto bytes = fs::read_file(path);
  if (!bytes) return Config{};
  return from_text(*bytes).value_or(Config{});
}

Result<Config> Config::load_checked() { return load_checked_from(dir() / FILE_NAME); }

Result<Config> Config::load_checked_from(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // Missing, or a path whose folder part is not a folder: nothing there to keep.
    if (errno == ENOENT || errno == ENOTDIR) return Config{};
    return fail(path.filename().string() + " cannot be read: " + last_os_error());
  }
  auto bytes = fs::read_file(path);
  if (!bytes) return fail(path.filename().string() + " cannot be read: " + bytes.error());
  auto parsed = from_text(*bytes);
  if (!parsed) return fail(path.filename().string() + " cannot be read: " + parsed.error());
  return std::move(*parsed);
}

Status Config::save() const { return save_to(dir() / FILE_NAME); }

Status Config::save_to(const std::filesystem::path& path) const {
  const auto parent = path.parent_path();
  if (!parent.empty())
    if (auto made = fs::create_dirs(parent); !made) return made;
  auto folder = fs::open_folder(parent.empty() ? std::filesystem::path(".") : parent);
  if (!folder) return fail(os_error_text(folder.error()));
  if (!parent.empty()) ::fchmod(folder->get(), 0700);  // best effort: the save goes on without it
  const std::string name = path.filename().native();
  if (auto aside = set_aside_if_unreadable(folder->get(), name); !aside) return aside;
  if (auto cleared = remove_old_temporary(folder->get(), name); !cleared) return cleared;
  // A fresh temporary name per save, so writers of other processes never write into each other's file.
  return fs::write_atomic_at(folder->get(), name, to_text(*this), {.mode = 0600, .sync = true});
}

std::string Config::machine_name() const {
  if (!name.empty()) return name;
  auto ran = process::run({"hostname"});
  if (!ran) return "desktop";
  const std::string out = text::lossy_utf8(ran->out);
  std::string_view host = text::trim(out);
  host = host.substr(0, host.find('.'));
  return host.empty() ? "desktop" : std::string(host);
}

std::string id_base(const Config& config) {
  if (config.id_base.empty()) return std::string(BUILT_IN_ID_BASE);
  std::string_view base = config.id_base;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

std::string BrowserCfg::level(std::string_view capability) const {
  if (auto it = allow.find(std::string(capability)); it != allow.end()) {
    if (it->second == "off" || it->second == "allowed") return it->second;
    return "ask";
  }
  return capability == "screenshot" ? "allowed" : "ask";
}

Result<int> open_append_private(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  if (!parent.empty())
    if (auto made = fs::create_dirs(parent); !made) return fail(made.error());
  auto folder = fs::open_folder(parent.empty() ? std::filesystem::path(".") : parent);
  if (!folder) return fail(os_error_text(folder.error()));
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
  const int fd = ::openat(folder->get(), path.filename().c_str(), flags, 0600);
  if (fd < 0) return fail(last_os_error());
  return fd;
}

Status store_browser_lent() {
  return change_saved([](Config& c) { c.browser.enabled = true; });
}

Status store_capability_allowed(std::string_view capability) {
  return change_saved([&](Config& c) { c.browser.allow[std::string(capability)] = "allowed"; });
}

Status store_seat(std::int64_t thread_id, std::string_view token) {
  return change_saved([&](Config& c) { c.seats[std::to_string(thread_id)] = std::string(token); });
}

Status store_thread(std::int64_t thread_id) {
  return change_saved([&](Config& c) { c.thread_id = thread_id; });
}

}  // namespace parvisel::config
