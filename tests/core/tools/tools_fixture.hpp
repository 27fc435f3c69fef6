#pragma once
// A real shared folder "docs" (the folder share/ of a temporary folder) with its own configuration
// folder, and calls of the tools made from JSON text as the link delivers them.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/config/config.hpp"
#include "core/tools/apply.hpp"
#include "core/tools/change_text.hpp"
#include "core/tools/prepare.hpp"
#include "core/tools/read_side.hpp"
#include "core/tools/run.hpp"
#include "core/util/json.hpp"
#include "tests/core/tools/git_fixture.hpp"

namespace parvisel::test {

class ToolsTest : public GitTest {
 protected:
  EnvGuard home_{"PARVISEL_HOME", (dir_ / "settings").string()};
  std::filesystem::path share_ = dir_.mkdir("share");
  std::vector<config::Root> roots_{{"docs", share_.string(), "careful"}};

  static Json args(std::string_view text) {
    auto parsed = json::parse_strict(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed ? *parsed : Json();
  }
  std::filesystem::path put(std::string_view rel, std::string_view bytes) const {
    return dir_.write("share/" + std::string(rel), bytes);
  }

  // A bare repository inside the shared folder, left out of the share's own repository: git reaches
  // no folder outside the share.
  std::filesystem::path bare_remote() {
    const auto remote = share_ / "remote.git";
    git(share_, {"init", "-q", "--bare", "-b", "main", remote.string()});
    dir_.write("share/.git/info/exclude", "remote.git/\n");
    return remote;
  }

  Result<Json> run(std::string_view tool, std::string_view json_args) const {
    const Json a = args(json_args);
    return tools::run(roots_, tools::parse(tool, a));
  }
  Result<tools::Prepared> prepare(std::string_view tool, std::string_view json_args) const {
    const Json a = args(json_args);
    return tools::prepare(roots_, tools::parse(tool, a));
  }
};

// The compact JSON of a result, or its failure text after "error: ".
inline std::string outcome(const Result<Json>& result) {
  return result ? json::dump(*result) : "error: " + result.error();
}
inline std::string outcome(const Result<tools::Prepared>& result) {
  return result ? result->preview : "error: " + result.error();
}

// A prepared run carried out as the owner's approval does, within its own time limit unless one is given.
inline Json carry_out(const tools::Prepared& prepared, std::optional<std::chrono::seconds> timeout = std::nullopt) {
  const auto* run = prepared.plan.as<tools::Plan::Run>();
  EXPECT_NE(run, nullptr);
  if (run == nullptr) return Json();
  tools::RunPidCell cell{0};
  return tools::run_plan(run->dir, run->command, run->steps, timeout.value_or(run->timeout), cell, run->share);
}

}  // namespace parvisel::test
