#pragma once
// What a file is by its name and first bytes: its document kind and, for pictures, its media type.
#include <optional>
#include <string>
#include <string_view>

namespace parvisel::docs {

// The extension of the path's last component, lower-cased; none for no dot, a leading dot only
// (".profile"), "..", or no component at all. "name." has the empty extension.
std::optional<std::string> ext_of(std::string_view path);

// "pdf", "docx", "pptx", "opendocument" or "spreadsheet" by the extension; none otherwise.
// The returned text is static.
std::optional<std::string_view> kind_of(std::string_view path);

// The picture type by the file's first bytes (any count; 12 are enough), else by the extension:
// "image/png", "image/jpeg", "image/gif", "image/webp" or "image/heic". The returned text is static.
std::optional<std::string_view> image_mime(std::string_view path, std::string_view head);

}  // namespace parvisel::docs
