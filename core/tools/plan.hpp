#pragma once
// What an approved change carries out, and the preview the owner approves it by.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/transfer/transfer.hpp"

namespace parvisel::tools {

struct Plan {
  // An edit or a write: the file's whole new text, applied only while the file is still `before`.
  struct Write {
    std::string root;  // as the call gave them; resolved again when applied
    std::string path;
    std::string content;
    std::optional<std::string> before;  // none: the file did not exist
    std::uint64_t replacements = 0;     // 0 for a write
    bool create_dirs = false;
  };
  // A shell command (no steps) or git commands, each step the program followed by its arguments.
  struct Run {
    std::filesystem::path dir;
    std::string command;
    std::vector<std::vector<std::string>> steps;
    std::chrono::seconds timeout{120};
    std::filesystem::path share = {};  // git plans: the shared folder, canonical, that their git stays inside
  };
  // A file received from the cloud, as it was checked.
  struct Save {
    std::string root;
    std::string path;
    transfer::Save save;
    bool create_dirs = false;
  };

  std::variant<Write, Run, Save> kind;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&kind);
  }
};

struct Prepared {
  Plan plan;
  std::string preview;  // a diff, a command line or a save line
};

}  // namespace parvisel::tools
