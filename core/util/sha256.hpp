#pragma once
// SHA-256 digests, of a whole text or piece by piece.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace parvisel {

using Digest = std::array<std::uint8_t, 32>;

// Incremental SHA-256 over OpenSSL.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(std::string_view bytes);
  Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

Digest sha256(std::string_view bytes);

// Lower-case hex, two digits per byte.
std::string hex_lower(std::string_view bytes);
std::string hex_lower(const Digest& digest);

}  // namespace parvisel
