#pragma once
#include <optional>
#include <string>

namespace parvisel::test {

// Sets (or unsets) one environment variable for a scope and restores the old value afterwards.
class EnvGuard {
 public:
  EnvGuard(std::string name, std::optional<std::string> value);
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

}  // namespace parvisel::test
