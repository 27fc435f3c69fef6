#pragma once
// Whole files between a shared folder and the agent's cloud, one piece per tool call: fetched out as
// base64, received into a part file in the configuration folder, then saved into a share once the owner
// approved it and its SHA-256 still matches.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/util/json.hpp"
#include "core/util/result.hpp"

namespace parvisel::transfer {

inline constexpr std::uint64_t kFetchPiece = 4194304;  // bytes read by one fetch
inline constexpr std::uint64_t kFetchMax = 209715200;  // largest file a fetch reads from
inline constexpr std::uint64_t kReceiveMax = 67108864;  // largest file received from the cloud

// A received file as it was checked for a save; the approved plan carries it to apply_save.
struct Save {
  std::filesystem::path part;  // the transfer's part file
  std::string sha256;          // of the part file when checked, 64 lower-case hex digits
  std::uint64_t size = 0;      // of the part file when checked
  bool exists = false;         // a file stood at the target then, so the save replaces it

  bool operator==(const Save&) const = default;
};

struct PreparedSave {
  Save save;
  std::string preview;  // the line the owner approves
};

// One piece of at most kFetchPiece bytes from offset (past the end: an empty last piece):
// {"path", "size", "offset", "data", "done"} and "mime" on the first piece of a picture.
Result<Json> fetch(const std::vector<Root>& roots, std::string_view root, std::string_view path, std::uint64_t offset);

// Appends a base64 piece to the transfer's part file: {"transfer", "received"}. Pieces come in order;
// one at offset 0 starts the transfer over.
Result<Json> receive(std::string_view id, std::uint64_t offset, std::string_view data);

// Checks a save of the received file to path (digest, target) without changing anything in the share.
Result<PreparedSave> prepare_save(const std::vector<Root>& roots, std::string_view root, std::string_view path,
                                  std::string_view id, std::string_view sha256, bool create_dirs, bool replace);

// Checks the approved save again and puts the file in place by one rename: {"path", "bytes", "replaced"}.
// The part file is removed once the file is in place.
Result<Json> apply_save(const std::vector<Root>& roots, std::string_view root, std::string_view path, bool create_dirs,
                        const Save& save);

// SHA-256 of a regular file, streamed, as lower-case hex.
Result<std::string> sha256_hex(const std::filesystem::path& path);

// What a transfer hears when its part file is no regular file (a FIFO, a link, a folder).
inline constexpr std::string_view kPartNotAFile =
    "what was received for that transfer is not a file; send it again from the start";

// Where the part file of a transfer id lives (nothing is created); ids are 1 to 64 ASCII letters,
// digits and dashes.
Result<std::filesystem::path> part_path(std::string_view id);

}  // namespace parvisel::transfer
