/*
 * Writes a list of in-memory members to a zip file in one call, replacing what was at the path,
 * and throws std::runtime_error when opening, adding, encrypting or closing fails.
 */
#pragma once
// Builds zip containers for the document tests with libzip itself.
#include <zip.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace parvisel::test {

struct ZipMember {
  std::string name;
  std::string bytes;
  bool encrypt = false;  // AES-256 with the password "secret"
  bool store = false;    // no compression
};

inline void write_zip(const std::filesystem::path& path, const std::vector<ZipMember>& members) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) throw std::runtime_error("zip_open failed");
  for (const auto& m : members) {
    // The last argument 0 leaves the bytes with the caller: libzip reads them when zip_close
    // writes the archive, so members must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, m.bytes.data(), m.bytes.size(), 0);
    zip_int64_t at = zip_file_add(z, m.name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (at < 0) throw std::runtime_error("zip_file_add failed");
    if (m.store) zip_set_file_compression(z, static_cast<zip_uint64_t>(at), ZIP_CM_STORE, 0);
    if (m.encrypt && zip_file_set_encryption(z, static_cast<zip_uint64_t>(at), ZIP_EM_AES_256, "secret") != 0)
      throw std::runtime_error("zip_file_set_encryption failed");
  }
  if (zip_close(z) != 0) throw std::runtime_error("zip_close failed");
}

}  // namespace parvisel::test
