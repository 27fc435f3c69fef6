#pragma once
// Every operation that can fail returns a value or a plain-language message. Results are
// [[nodiscard]]: a caller that means to drop one says so with a cast and a reason.
#include <expected>
#include <string>
#include <utility>

namespace parvisel {

// std::expected that may not be ignored; the error types other than text (an HTTP failure, a path
// error) use it directly.
template <class T, class E>
class [[nodiscard]] Expected : public std::expected<T, E> {
 public:
  using Base = std::expected<T, E>;
  using Base::Base;
  Expected(const Base& other) : Base(other) {}
  Expected(Base&& other) : Base(std::move(other)) {}
};

template <class T>
using Result = Expected<T, std::string>;
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace parvisel
