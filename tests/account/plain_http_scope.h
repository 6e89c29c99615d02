// Sets (or clears) the plain-http development switch for one test and
// puts the old value back afterwards.
#pragma once

#include <cstdlib>
#include <optional>
#include <string>

#include "account/service_api.h"

namespace tarvo::testing_support {

class PlainHttpScope {
 public:
  explicit PlainHttpScope(std::optional<std::string> value) {
    if (const char* old = std::getenv(api::kPlainHttpVariable)) old_ = old;
    if (value) {
      setenv(api::kPlainHttpVariable, value->c_str(), 1);
    } else {
      unsetenv(api::kPlainHttpVariable);
    }
  }
  ~PlainHttpScope() {
    if (old_) {
      setenv(api::kPlainHttpVariable, old_->c_str(), 1);
    } else {
      unsetenv(api::kPlainHttpVariable);
    }
  }
  PlainHttpScope(const PlainHttpScope&) = delete;
  PlainHttpScope& operator=(const PlainHttpScope&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace tarvo::testing_support
