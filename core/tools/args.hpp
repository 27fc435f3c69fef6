#pragma once
// Typed arguments of a call: a value of the wrong JSON type counts as absent.
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/tools/call.hpp"

namespace parvisel::tools {

// A JSON whole number written without sign, fraction or exponent: the strict reader gives those the
// unsigned kind, so "-0" (signed kind) counts as absent like every other signed number.
std::optional<std::uint64_t> unsigned_arg(const Call& call, std::string_view name);

// JSON true or false.
std::optional<bool> bool_arg(const Call& call, std::string_view name);

}  // namespace parvisel::tools
