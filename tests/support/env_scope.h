// Sets (or clears) an environment variable for one scope and puts the old
// value back afterwards. Set it before any thread that reads it starts.
//
//   EnvScope path("PATH", dir + ":" + std::getenv("PATH"));
//   EnvScope no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);   // unset
#pragma once

#include <optional>
#include <string>

namespace tarvo::testing_support {

class EnvScope {
 public:
  EnvScope(std::string name, std::optional<std::string> value);
  ~EnvScope();
  EnvScope(EnvScope&& other) noexcept;
  EnvScope(const EnvScope&) = delete;
  EnvScope& operator=(const EnvScope&) = delete;
  EnvScope& operator=(EnvScope&&) = delete;

 private:
  void Set(const std::optional<std::string>& value) const;
  std::string name_;  // empty once moved from
  std::optional<std::string> old_;
};

}  // namespace tarvo::testing_support
