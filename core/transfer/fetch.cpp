/*
 * Sends a shared file in base64 pieces, one per call. The caller keeps no state here: it repeats
 * the call with a higher offset until "done" is true, and each call resolves, opens and measures
 * the file anew.
 */
#include <sys/stat.h>

#include <algorithm>

#include "core/docs/kind.hpp"
#include "core/policy/hint.hpp"
#include "core/policy/paths.hpp"
#include "core/transfer/file.hpp"
#include "core/transfer/transfer.hpp"
#include "core/util/base64.hpp"

namespace parvisel::transfer {

Result<Json> fetch(const std::vector<Root>& roots, std::string_view root, std::string_view path, std::uint64_t offset) {
  auto resolved = policy::resolve(roots, root, path);
  if (!resolved) return fail(policy::explain(roots, root, path, resolved.error()));
  struct stat st{};
  if (::stat(resolved->path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return fail(std::string(kNotAFile));

  auto file = PARVISEL_TRY(open_resolved(resolved->path, st));
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // The size is that of the open file, as open_resolved has refilled st. The limit holds for the
  // whole file, so a large one is refused at its first piece.
  if (size > kFetchMax) {
    return fail("that file is " + std::to_string(size / 1048576) + " MB; the most that can be copied is " +
                std::to_string(kFetchMax / 1048576) + " MB");
  }
  const std::string head = read_at(file, 0, 16).value_or(std::string());

  // An offset past the end gives an empty piece with "done" true.
  const std::uint64_t start = std::min(offset, size);
  // Bounded by the size measured above, so the piece always agrees with the "size" it is sent with.
  auto piece = PARVISEL_TRY(read_at(file, start, static_cast<std::size_t>(std::min(kFetchPiece, size - start))));

  Json answer = Json::object();
  answer["path"] = resolved->shown;
  answer["size"] = size;
  answer["offset"] = start;
  answer["data"] = base64::encode(piece);
  answer["done"] = start + piece.size() >= size;
  // Only the first piece names the picture type, so later ones need not repeat it.
  if (start == 0) {
    if (auto mime = docs::image_mime(resolved->path.native(), head)) answer["mime"] = std::string(*mime);
  }
  return answer;
}

}  // namespace parvisel::transfer
