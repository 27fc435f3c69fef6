/*
 * Looks an argument up through Call::arg and tests its JSON kind before converting, so a null
 * pointer and a wrongly typed value both end as nullopt.
 */
#include "core/tools/args.hpp"

namespace parvisel::tools {

std::optional<std::uint64_t> unsigned_arg(const Call& call, std::string_view name) {
  const Json* value = call.arg(name);
  if (value == nullptr || !value->is_number_unsigned()) return std::nullopt;
  return value->get<std::uint64_t>();
}

std::optional<bool> bool_arg(const Call& call, std::string_view name) {
  const Json* value = call.arg(name);
  if (value == nullptr || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

}  // namespace parvisel::tools
