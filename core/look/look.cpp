#include "core/look/look.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>
#include <vector>

#include "core/util/base64.hpp"
#include "core/util/fs.hpp"
#include "core/util/text.hpp"

namespace parvisel::look {

namespace {

namespace stdfs = std::filesystem;

constexpr size_t kMaxAvatar = 524288;
constexpr std::array<std::string_view, 3> kExtensions{"png", "jpg", "webp"};

std::string avatar_name(std::int64_t id, std::string_view ext) {
  return "avatar-i" + std::to_string(id) + "." + std::string(ext);
}

stdfs::path avatar_path(const stdfs::path& cache, std::int64_t id, std::string_view ext) {
  return cache / avatar_name(id, ext);
}

void remove_avatars(int cache, std::int64_t id, std::string_view keep = {}) {
  for (auto ext : kExtensions)
    if (ext != keep) ::unlinkat(cache, avatar_name(id, ext).c_str(), 0);
}

// Whether the file is a regular file holding exactly these bytes. Opened without following a link nor
// blocking, so neither a link nor a FIFO planted under the name passes for the picture.
bool holds(int cache, const std::string& name, std::string_view bytes) {
  int fd = ::openat(cache, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st{};
  bool same = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == bytes.size();
  std::string have;
  if (same) {
    have.resize(bytes.size());
    size_t got = 0;
    while (got < have.size()) {
      ssize_t n = ::read(fd, have.data() + got, have.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    same = got == have.size() && have == bytes;
  }
  ::close(fd);
  return same;
}

std::optional<std::string_view> extension_of_head(std::string_view head) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> heads{{
      {"data:image/png;base64", "png"},
      {"data:image/jpeg;base64", "jpg"},
      {"data:image/jpg;base64", "jpg"},
      {"data:image/webp;base64", "webp"},
  }};
  for (const auto& [prefix, ext] : heads)
    if (head.starts_with(prefix)) return ext;
  return std::nullopt;
}


}  // namespace

Look look_of(const stdfs::path& cache, const Json& record, bool dark) {
  Look look;
  if (const Json* id = json::find(record, "id")) look.id = json::as_i64(*id).value_or(0);
  // Drawn in every frame, its initials too: as long as a name from outside is in a line.
  look.name = text::shown_name(json::string_at(record, "name").value_or(""));

  const Json* avatar = json::find(record, "avatar");
  if (avatar != nullptr && avatar->is_string() && !avatar->get_ref<const std::string&>().empty()) {
    look.avatar = save_avatar(cache, look.id, avatar->get_ref<const std::string&>());
    // A bad or oversized picture keeps showing the last good one.
    if (!look.avatar) look.avatar = cached_avatar(cache, look.id);
  } else if (auto folder = fs::open_folder(cache)) {
    remove_avatars(folder->get(), look.id);
  }

  if (const Json* colors = json::find(record, "colors")) look.accent = accent_of(*colors, dark);
  return look;
}

std::optional<stdfs::path> save_avatar(const stdfs::path& cache, std::int64_t id, std::string_view data_url) {
  size_t comma = data_url.find(',');
  if (comma == std::string_view::npos || comma < 21) return std::nullopt;
  auto ext = extension_of_head(data_url.substr(0, comma));
  if (!ext) return std::nullopt;
  auto bytes = base64::decode(text::trim(data_url.substr(comma + 1)));
  if (!bytes || bytes->empty() || bytes->size() > kMaxAvatar) return std::nullopt;
  if (!fs::create_dirs(cache)) return std::nullopt;
  // Every step works in the folder opened here, never through a path a swapped-in link could redirect.
  auto folder = fs::open_folder(cache);
  if (!folder) return std::nullopt;

  const std::string name = avatar_name(id, *ext);
  if (holds(folder->get(), name, *bytes)) return cache / name;
  // The file of this extension is replaced by the rename, so a reader never finds the agent without one.
  remove_avatars(folder->get(), id, *ext);
  // A fresh temporary name per save: concurrent saves of one agent never write into each other's file.
  if (!fs::write_atomic_at(folder->get(), name, *bytes, {.mode = 0600, .sync = false})) return std::nullopt;
  return cache / name;
}

std::optional<stdfs::path> cached_avatar(const stdfs::path& cache, std::int64_t id) {
  for (auto ext : kExtensions) {
    stdfs::path path = avatar_path(cache, id, ext);
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return path;
  }
  return std::nullopt;
}

std::string initials(std::string_view name) {
  std::vector<std::u32string> words;
  std::u32string cps = text::code_points(name);
  for (size_t i = 0; i < cps.size();) {
    if (text::is_white_space(cps[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < cps.size() && !text::is_white_space(cps[end])) ++end;
    if (text::is_alphanumeric(cps[i])) words.push_back(cps.substr(i, end - i));
    i = end;
  }
  if (words.empty()) return "?";
  std::u32string letters = words.size() == 1 ? words[0].substr(0, 2)
                                             : std::u32string{words.front()[0], words.back()[0]};
  return text::to_upper(text::to_utf8(letters));
}

std::optional<std::uint32_t> accent_of(const Json& colors, bool dark) {
  if (!colors.is_object()) return std::nullopt;
  const Json* value = nullptr;
  const Json* mode = json::find(colors, dark ? "dark" : "light");
  if (mode != nullptr && mode->is_object()) value = json::find(*mode, "accent");
  if (value == nullptr) value = json::find(colors, "accent");
  if (value == nullptr || !value->is_string()) return std::nullopt;

  std::string_view hex = text::trim(value->get_ref<const std::string&>());
  while (hex.starts_with('#')) hex.remove_prefix(1);
  if (hex.size() != 6) return std::nullopt;
  std::uint32_t rgb = 0;
  for (char c : hex) {
    int d = text::hex_digit(c);
    if (d < 0) return std::nullopt;
    rgb = rgb << 4 | static_cast<std::uint32_t>(d);
  }
  return rgb;
}

}  // namespace parvisel::look
