#pragma once
// Checking a change-side call and working out exactly what it would do, without changing anything.
#include <optional>
#include <string>
#include <vector>

#include "core/config/config.hpp"
#include "core/tools/call.hpp"
#include "core/tools/plan.hpp"
#include "core/util/result.hpp"

namespace parvisel::tools {

// The plan to carry out after approval and the preview the owner approves, or why the call cannot be
// carried out. Runs no command but the read-only git ones that a git preview needs.
Result<Prepared> prepare(const std::vector<config::Root>& roots, const Call& call);

// Why prepare would fail whatever the disk holds (a missing, malformed or oversized argument, an
// unknown tool); none when the arguments are well formed. Touches nothing.
std::optional<std::string> argument_problem(const Call& call);

}  // namespace parvisel::tools
