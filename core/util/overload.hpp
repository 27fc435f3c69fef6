#pragma once
// One visitor made of several lambdas, for std::visit over the core's variants.
namespace parvisel {

template <class... F>
struct Overload : F... {
  using F::operator()...;
};
// Spelled out: clang does not yet deduce aggregate bases without it.
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace parvisel
