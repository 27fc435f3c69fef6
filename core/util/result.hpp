#pragma once
// Every operation that can fail returns a value or a plain-language message. Results are
// [[nodiscard]]: a caller that means to drop one says so with a cast and a reason.
#include <expected>
#include <string>
#include <type_traits>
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

namespace detail {
template <class R>
auto try_value(R&& result) {
  using Value = typename std::remove_cvref_t<R>::value_type;
  if constexpr (!std::is_void_v<Value>) return Value(std::move(*result));
}
}  // namespace detail

}  // namespace parvisel

// The value of a Result, or, when it failed, a return of its message from the enclosing function (which
// returns any Result):  auto text = PARVISEL_TRY(read_text(path));
// A Status has no value, so `PARVISEL_TRY(save());` checks and goes on. The expression is evaluated once;
// only text errors pass through (a Result with another error type must say how it maps). A statement
// expression, which g++ and clang both accept.
#define PARVISEL_TRY(...)                                                                        \
  ({                                                                                             \
    auto parvisel_try_result_ = (__VA_ARGS__);                                                   \
    if (!parvisel_try_result_) return ::parvisel::fail(std::move(parvisel_try_result_).error()); \
    ::parvisel::detail::try_value(std::move(parvisel_try_result_));                              \
  })
