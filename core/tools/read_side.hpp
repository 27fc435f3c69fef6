#pragma once
// The tools that only look: read, list, fetch and git_read.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/policy/paths.hpp"
#include "core/tools/call.hpp"
#include "core/util/json.hpp"
#include "core/util/result.hpp"

namespace parvisel::tools {

// Carries out a read-side call the policy has allowed; changes nothing on disk.
Result<Json> run(const std::vector<config::Root>& roots, const Call& call);

// A read whose path policy::resolve gave for this very call a moment ago: run() without resolving again.
Result<Json> read_resolved(const policy::Resolved& resolved, const Call& call);

// {"shared": [{"root", "mode"}, ...]} in the order of the configuration.
Json shared_list(const std::vector<config::Root>& roots);

// The pathspecs a git_read show or diff in the repository whose top folder is top (canonical) ends with:
// they leave out every path holding a private name and the settings config.json links to and their
// temporaries, whichever paths the show or diff meets.
std::vector<std::string> shown_exclusions(const std::filesystem::path& top);

}  // namespace parvisel::tools
