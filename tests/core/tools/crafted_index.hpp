#pragma once
// A git index made byte by byte, as any writer can put one in place of a repository's own: with paths
// git itself never writes (through "..", with "." or a doubled slash, inside .git).
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace parvisel::test {

struct IndexEntry {
  std::string path;
  std::string blob;  // the object id, 40 hex digits
};

// Version 2; every entry a file of mode 0644 with no times or size recorded, so git reads each one again.
inline std::string crafted_index(std::vector<IndexEntry> entries) {
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  std::string out = "DIRC";
  const auto be32 = [&](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
  };
  be32(2);
  be32(static_cast<std::uint32_t>(entries.size()));
  for (const auto& entry : entries) {
    const size_t start = out.size();
    for (int field = 0; field < 10; ++field) be32(field == 6 ? 0100644 : 0);
    for (size_t i = 0; i + 1 < entry.blob.size(); i += 2)
      out.push_back(static_cast<char>(std::stoi(entry.blob.substr(i, 2), nullptr, 16)));
    const auto flags = static_cast<std::uint16_t>(std::min<size_t>(entry.path.size(), 0xfff));
    out.push_back(static_cast<char>(flags >> 8));
    out.push_back(static_cast<char>(flags & 0xff));
    out += entry.path;
    // At least one NUL, up to a multiple of eight bytes.
    do out.push_back('\0');
    while ((out.size() - start) % 8 != 0);
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(out.data(), out.size(), sum, &length, EVP_sha1(), nullptr);
  out.append(reinterpret_cast<const char*>(sum), length);
  return out;
}

}  // namespace parvisel::test
