#pragma once
// An enum's words as a table of (value, word) pairs, read both ways: the one place a word becomes its value
// and a value its word. Pure; any thread.
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace parvisel {

template <class E, std::size_t N>
using WordTable = std::array<std::pair<E, std::string_view>, N>;

// Exactly one of the words: case and spaces count.
template <class E, std::size_t N>
constexpr std::optional<E> value_named(const WordTable<E, N>& table, std::string_view word) {
  for (const auto& [value, w] : table)
    if (w == word) return value;
  return std::nullopt;
}

template <class E, std::size_t N>
constexpr std::string_view word_of(const WordTable<E, N>& table, E value, std::string_view otherwise) {
  for (const auto& [v, word] : table)
    if (v == value) return word;
  return otherwise;
}

}  // namespace parvisel
