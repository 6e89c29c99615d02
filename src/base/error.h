// Error values shared by every subsystem.
//
// An Error carries a stable code (a short dotted name such as
// "uuid.length") that callers and tests branch on, and a message for
// people. Context added on the way up changes the message only:
//
//   auto r = Dial(addr);
//   if (!r) return std::unexpected(r.error().Wrap("connect session link"));
//   // code unchanged, message "connect session link: dial ...: refused"
//
// Result and Status are must-use (base/expected.h): a dropped one does not
// compile; IgnoreError(status, "why") is the one way to drop it on purpose.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected.h"

namespace tarvo {

struct Error {
  std::string code;
  std::string message;

  Error() = default;
  Error(std::string_view c, std::string_view m) : code(c), message(m) {}

  // Prefixes the message with "context: "; the code stays.
  [[nodiscard]] Error Wrap(std::string_view context) const&;
  [[nodiscard]] Error Wrap(std::string_view context) &&;

  bool operator==(const Error&) const = default;
};

template <typename T>
using Result = Expected<T, Error>;

// Result of an operation that yields nothing but may fail.
using Status = Expected<void, Error>;

inline std::unexpected<Error> Fail(std::string_view code, std::string_view message) {
  return std::unexpected<Error>(Error(code, message));
}

inline std::unexpected<Error> Fail(Error e) { return std::unexpected<Error>(std::move(e)); }

// Codes used across subsystems. Subsystem-specific codes live beside the
// operation that returns them.
namespace codes {
inline constexpr std::string_view kInvalidArgument = "invalid_argument";
inline constexpr std::string_view kNotFound = "not_found";
inline constexpr std::string_view kIo = "io";
inline constexpr std::string_view kTimeout = "timeout";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kUnavailable = "unavailable";
inline constexpr std::string_view kInternal = "internal";
}  // namespace codes

}  // namespace tarvo
