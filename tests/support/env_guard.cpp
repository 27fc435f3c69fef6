/*
 * Keeps the variable's earlier value so that the destructor can put it back; one that was not set
 * before is unset again.
 */
#include "tests/support/env_guard.hpp"

#include <cstdlib>

namespace parvisel::test {

EnvGuard::EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

EnvGuard::~EnvGuard() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

}  // namespace parvisel::test
