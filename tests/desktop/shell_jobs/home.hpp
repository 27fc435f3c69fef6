#pragma once
// A configuration folder and a handed-files folder of their own for one test, and the link's
// environment switch unset.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/config/config.hpp"
#include "tests/support/env_guard.hpp"
#include "tests/support/temp_dir.hpp"

namespace parvisel::test {

struct Home {
  TempDir tmp;
  std::filesystem::path dir = tmp / "parvisel";
  EnvGuard home{"PARVISEL_HOME", dir.string()};
  EnvGuard handed{"PARVISEL_HANDED", (tmp / "handed").string()};
  EnvGuard api{"PARVISEL_API_BASE", std::nullopt};

  std::filesystem::path file() const { return dir / "config.json"; }
  void put(const Config& config) const { ASSERT_TRUE(config.save().has_value()); }
};

inline std::int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace parvisel::test
