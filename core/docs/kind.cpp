/*
 * Sorts paths into document kinds by extension alone, and pictures by their leading bytes first.
 * Both lookups share one route: the path is cut to its last naming component, then to a
 * lower-cased extension that is compared with lower-case literals. No file is opened and no state
 * is kept, so the caller supplies the leading bytes.
 */
#include "core/docs/kind.hpp"

#include <array>
#include <utility>

#include "core/util/text.hpp"

namespace parvisel::docs {

namespace {

// The last component that names something: empty and "." components are skipped, as a trailing
// "/" or "/." does not change which file a path names.
std::string_view last_component(std::string_view path) {
  // Each turn drops the last slash and what follows, so the loop ends: "a/b.pdf/." loses "." and
  // yields "b.pdf", while "/" shrinks to nothing.
  while (!path.empty()) {
    size_t slash = path.rfind('/');
    std::string_view tail = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (!tail.empty() && tail != ".") return tail;
    if (slash == std::string_view::npos) return {};
    path = path.substr(0, slash);
  }
  return {};
}

}  // namespace

std::optional<std::string> ext_of(std::string_view path) {
  std::string_view name = last_component(path);
  if (name.empty() || name == "..") return std::nullopt;
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  // For "name." dot + 1 equals the size, which substr accepts, giving an empty extension.
  return text::to_lower(name.substr(dot + 1));
}

std::optional<std::string_view> kind_of(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kinds{{
      {"pdf", "pdf"},
      {"docx", "docx"},
      {"pptx", "pptx"},
      {"odt", "opendocument"},
      {"odp", "opendocument"},
      {"xlsx", "spreadsheet"},
      {"xlsm", "spreadsheet"},
      {"xls", "spreadsheet"},
      {"ods", "spreadsheet"},
  }};
  auto ext = ext_of(path);
  if (!ext) return std::nullopt;
  for (const auto& [e, kind] : kinds)
    if (*ext == e) return kind;
  return std::nullopt;
}

std::optional<std::string_view> image_mime(std::string_view path, std::string_view head) {
  auto at = [&](size_t offset, std::string_view sig) {
    // The size test must come first, because substr throws when offset lies past the end.
    return head.size() >= offset + sig.size() && head.substr(offset, sig.size()) == sig;
  };
  if (head.size() >= 8 && at(0, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (head.size() >= 3 && at(0, "\xff\xd8\xff")) return "image/jpeg";
  if (head.size() >= 6 && (at(0, "GIF87a") || at(0, "GIF89a"))) return "image/gif";
  if (head.size() >= 12) {
    if (at(0, "RIFF") && at(8, "WEBP")) return "image/webp";
    if (at(4, "ftyp") && (at(8, "heic") || at(8, "heix") || at(8, "mif1") || at(8, "msf1"))) return "image/heic";
  }
  // Reached whenever no signature matched, so text named "a.png" still gives "image/png".
  auto ext = ext_of(path);
  if (!ext) return std::nullopt;
  if (*ext == "png") return "image/png";
  if (*ext == "jpg" || *ext == "jpeg") return "image/jpeg";
  if (*ext == "gif") return "image/gif";
  if (*ext == "webp") return "image/webp";
  if (*ext == "heic" || *ext == "heif") return "image/heic";
  return std::nullopt;
}

}  // namespace parvisel::docs
