// Sets (or clears) an environment variable for one test and puts the old
// value back afterwards. Set it before any thread that reads it starts.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "account/service_api.h"

namespace tarvo::testing_support {

class EnvScope {
 public:
  EnvScope(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    Set(value);
  }
  ~EnvScope() { Set(old_); }
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

// The plain-http development switch of the account address rule.
struct PlainHttpScope : EnvScope {
  explicit PlainHttpScope(std::optional<std::string> value) : EnvScope(api::kPlainHttpVariable, std::move(value)) {}
};

}  // namespace tarvo::testing_support
