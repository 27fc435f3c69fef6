#pragma once
// Every operation that can fail returns a value or a plain-language message.
#include <expected>
#include <string>

namespace parvisel {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace parvisel
