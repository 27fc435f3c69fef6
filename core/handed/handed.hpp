#pragma once
// Files the owner hands to the agent: copied into a folder shared as "handed", and named in a block of
// the chat message that tells the agent which desktop tool opens each one.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"

namespace parvisel::handed {

struct Handed {
  std::string name;  // name in the handed-files folder
  std::string path;  // stamp "/" name
  std::string kind;  // "picture", "document", "text" or "file"
  std::uint64_t size = 0;

  bool operator==(const Handed&) const = default;
};

// What one hand-over did: the files copied and the texts of those refused or failed, each in the order given.
struct Batch {
  std::vector<Handed> files;
  std::vector<std::string> errors;
};

// PARVISEL_HANDED when set (non-empty, UTF-8); else Parvisel/Handed in the home folder.
std::filesystem::path dir();

// Creates the folder and adds the "handed" root (mode "careful") unless a root of that name exists.
// True when the root was added; the caller then saves the configuration.
bool ensure(Config& config);

// Copies each source into the folder's stamp sub-folder.
Batch hand(const std::vector<std::filesystem::path>& sources, std::string_view stamp);

// The owner's text with the block naming the files.
std::string message(std::string_view text, const std::vector<Handed>& files);

// A sent message with its block folded into one paperclip line.
std::string shown(std::string_view text);

// The pictures a sent message hands over that still exist in the folder, in line order.
std::vector<std::filesystem::path> pictures_in(const std::filesystem::path& dir, std::string_view text);

}  // namespace parvisel::handed
