#pragma once
// Carrying out an approved edit or write, only while the file is still what the owner saw.
#include <vector>

#include "core/config/config.hpp"
#include "core/tools/plan.hpp"
#include "core/util/json.hpp"
#include "core/util/result.hpp"

namespace parvisel::tools {

// Replaces the file by one rename of a flushed temporary beside it, keeping its permission bits:
// {"path", "bytes", "created"} and "replacements" for an edit.
Result<Json> apply_write(const std::vector<config::Root>& roots, const Plan& plan);

}  // namespace parvisel::tools
