#pragma once
// How the window shows one agent: name, cached avatar picture, initials and accent colour.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/util/json.hpp"

namespace parvisel::look {

struct Look {
  std::string name;
  std::optional<std::filesystem::path> avatar;
  std::optional<std::uint32_t> accent;  // 0xRRGGBB for the current appearance
  std::int64_t id = 0;
};

// Turns one agent record of the service into a Look, keeping its avatar in the cache folder.
Look look_of(const std::filesystem::path& cache, const Json& record, bool dark);

// Stores a png, jpeg or webp data URL as "avatar-i{id}.{ext}"; an unchanged picture is not rewritten.
std::optional<std::filesystem::path> save_avatar(const std::filesystem::path& cache, std::int64_t id,
                                                 std::string_view data_url);

// The cached picture of an agent (png, then jpg, then webp), when one exists as a regular file.
std::optional<std::filesystem::path> cached_avatar(const std::filesystem::path& cache, std::int64_t id);

// One or two upper-case letters for the placeholder disc; "?" when the name has no word.
std::string initials(std::string_view name);

// The accent of the appearance ("dark"/"light" entry, else the top-level one) as 0xRRGGBB.
std::optional<std::uint32_t> accent_of(const Json& colors, bool dark);

}  // namespace parvisel::look
