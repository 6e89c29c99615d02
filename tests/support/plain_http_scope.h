// The account address rule's plain-http development switch, set for one
// scope (tests of the account client and of the services over it).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "account/service_api.h"
#include "support/env_scope.h"

namespace tarvo::testing_support {

struct PlainHttpScope : EnvScope {
  explicit PlainHttpScope(std::optional<std::string> value) : EnvScope(api::kPlainHttpVariable, std::move(value)) {}
};

}  // namespace tarvo::testing_support
