#pragma once
// What a release signer makes, made here in the tests: an Ed25519 key pair, signatures over the
// signed text, release archives and release lists.
#include <openssl/evp.h>
#include <sys/stat.h>
#include <zip.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/platform/installer.hpp"
#include "core/update/update.hpp"
#include "core/util/base64.hpp"
#include "core/util/json.hpp"
#include "core/util/sha256.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::test {

class ReleaseKey {
 public:
  ReleaseKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {
    if (!key_) throw std::runtime_error("no Ed25519 key");
    size_t size = 32;
    public_.resize(size);
    EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(public_.data()), &size);
  }

  // The raw 32-byte public key.
  const std::string& public_key() const { return public_; }
  update::PublicKey array() const {
    update::PublicKey out{};
    std::copy(public_.begin(), public_.end(), out.begin());
    return out;
  }

  // Standard base64 of the signature over the bytes.
  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    unsigned char sig[64];
    size_t size = sizeof sig;
    EVP_DigestSign(ctx.get(), sig, &size, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return base64::encode(std::string_view(reinterpret_cast<const char*>(sig), size));
  }

  std::string sign_release(std::string_view version, std::string_view file, std::string_view sha256) const {
    return sign(update::signed_text(version, file, sha256));
  }

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
  std::string public_;
};

struct ZipEntry {
  enum Kind { File, Folder, Link };
  std::string name;
  std::string data;  // a link's target
  unsigned perms = 0644;
  Kind kind = File;
  bool deflate = false;
};

// The bytes of a zip archive holding the entries in order.
inline std::string make_zip(const std::vector<ZipEntry>& entries) {
  TempDir scratch;
  const auto path = scratch / "archive.zip";
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) throw std::runtime_error("zip_open failed");
  for (const ZipEntry& e : entries) {
    zip_int64_t index;
    unsigned type = S_IFREG;
    if (e.kind == ZipEntry::Folder) {
      index = zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8);
      type = S_IFDIR;
    } else {
      zip_source_t* source = zip_source_buffer(archive, e.data.data(), e.data.size(), 0);
      index = zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
      if (e.kind == ZipEntry::Link) type = S_IFLNK;
    }
    if (index < 0) throw std::runtime_error("cannot add " + e.name);
    // Stored unless asked, so tests can find and change an entry's bytes.
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), e.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>((type | e.perms) << 16));
    // One fixed time: the same entries make the same bytes whenever they are made (a signed archive made
    // twice across a two-second tick would otherwise differ).
    constexpr time_t kFixedTime = 1577836800;  // 2020-01-01
    zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), kFixedTime, 0);
  }
  if (zip_close(archive) != 0) throw std::runtime_error("zip_close failed");
  return slurp(path);
}

// The archive with the unpacked size of one entry changed in both of its headers, as a forger would.
inline std::string declare_size(std::string bytes, std::string_view name, std::uint32_t size) {
  auto u16 = [&](size_t at) {
    return static_cast<size_t>(static_cast<unsigned char>(bytes[at])) |
           static_cast<size_t>(static_cast<unsigned char>(bytes[at + 1])) << 8;
  };
  auto put32 = [&](size_t at) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xff);
  };
  // Local header: name length at 26, name at 30, size at 22. Central: 28, 46, 24.
  for (auto [signature, name_length, name_at, size_at] :
       {std::tuple{std::string_view("PK\3\4"), 26, 30, 22}, std::tuple{std::string_view("PK\1\2"), 28, 46, 24}}) {
    size_t at = bytes.find(signature);
    while (at != std::string::npos && bytes.compare(at + name_at, u16(at + name_length), name) != 0)
      at = bytes.find(signature, at + 1);
    if (at == std::string::npos) throw std::runtime_error("no entry " + std::string(name));
    put32(at + size_at);
  }
  return bytes;
}

inline std::string info_plist(std::string_view id, std::string_view version) {
  return "<?xml version=\"1.0\"?>\n<plist><dict>\n<key>CFBundleIdentifier</key><string>" + std::string(id) +
         "</string>\n<key>CFBundleShortVersionString</key><string>" + std::string(version) +
         "</string>\n</dict></plist>\n";
}

// A release of the application folder as this system lays it out.
inline std::vector<ZipEntry> app_entries(std::string_view version, std::string_view id = "app.yeb.parvisel") {
  const std::string app = std::string(platform::kBundleName) + "/";
  return {
      {app, "", 0755, ZipEntry::Folder},
      {app + std::string(platform::bundle_executable()), "#!/bin/sh\necho new " + std::string(version) + "\n", 0755},
      {app + std::string(platform::bundle_info()), info_plist(id, version)},
      {app + "lib/v1/data.txt", "payload"},
      {app + "lib/current", "v1", 0777, ZipEntry::Link},
  };
}

// A release list for this system's platform with one signed build.
inline Json release_list(const ReleaseKey& key, std::string_view version, std::string_view file,
                         std::string_view archive_bytes) {
  const std::string digest = hex_lower(sha256(archive_bytes));
  Json entry = Json::object();
  entry["file"] = std::string(file);
  entry["sha256"] = digest;
  entry["sig"] = key.sign_release(version, file, digest);
  Json list = Json::object();
  list["version"] = std::string(version);
  list["platforms"] = Json::object();
  list["platforms"][std::string(platform::release_platform())] = entry;
  return list;
}

}  // namespace parvisel::test
