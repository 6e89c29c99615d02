// Environment variables set for one scope.
#include "support/env_scope.h"

#include <cstdlib>
#include <utility>

namespace tarvo::testing_support {

EnvScope::EnvScope(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before Set, since changing the environment can invalidate getenv's pointer. A variable
  // that was not set leaves old_ empty, and the destructor then unsets it.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  Set(value);
}

// Emptying the source's name keeps its destructor from restoring the variable early.
EnvScope::EnvScope(EnvScope&& other) noexcept
    : name_(std::exchange(other.name_, std::string())), old_(std::move(other.old_)) {}

EnvScope::~EnvScope() {
  if (!name_.empty()) Set(old_);
}

void EnvScope::Set(const std::optional<std::string>& value) const {
  if (value) {
    ::setenv(name_.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace tarvo::testing_support
