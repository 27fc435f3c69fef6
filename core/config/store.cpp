// Where config.json lives, how it is loaded and saved, and the writers that change one field of it.
#include <fcntl.h>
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

bool exists_no_follow(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// A file the reader refuses is kept under a name of its own before anything replaces it, so the
// owner's keys and shares in it are never lost to a writer that started from the default.
Status set_aside_if_unreadable(const std::filesystem::path& target) {
  if (!exists_no_follow(target)) return {};
  if (auto bytes = fs::read_file(target); bytes && from_text(*bytes)) return {};
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string base = target.filename().string() + ".unreadable-" + std::to_string(now);
  for (int n = 1; n <= 1000; ++n) {
    auto aside = target.parent_path() / (n == 1 ? base : base + "-" + std::to_string(n));
    struct stat st {};
    if (::lstat(aside.c_str(), &st) == 0) continue;
    if (errno != ENOENT) return fail(last_os_error());
    if (::rename(target.c_str(), aside.c_str()) != 0) return fail(last_os_error());
    return {};
  }
  return fail("there is no free name to keep the unreadable settings file aside");
}

template <class Change>
Status change_saved(Change change) {
  std::lock_guard lock(SAVE);
  Config c = Config::load();
  change(c);
  return c.save();
}

}  // namespace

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

Status Config::save() const { return save_to(dir() / FILE_NAME); }

Status Config::save_to(const std::filesystem::path& path) const {
  if (const auto parent = path.parent_path(); !parent.empty()) {
    if (auto made = fs::create_dirs(parent); !made) return made;
    ::chmod(parent.c_str(), 0700);  // best effort: the save goes on without it
  }
  if (auto aside = set_aside_if_unreadable(path); !aside) return aside;
  auto temp = path;
  temp.replace_extension("json.tmp");
  return fs::write_atomic(path, to_text(*this), {.mode = 0600, .temp = temp, .sync = true});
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
  if (const auto parent = path.parent_path(); !parent.empty())
    if (auto made = fs::create_dirs(parent); !made) return fail(made.error());
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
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
