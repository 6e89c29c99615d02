// ApiError: the error value of every account-service operation.
//
// Three kinds share one shape. An answer error carries the service's HTTP
// status with the code and message of its error body ("http_502" and a
// fixed message when the body is not one). A client error (status 0,
// kClientFailure) reports a failure on our side of the exchange and keeps
// the underlying failure as its cause. A precondition error (status 0,
// kPrecondition) reports a request that cannot be made at all.
//
//   ApiResult<std::string> cred = login.AccessCredential();
//   if (!cred && cred.error().status == 400) ...;  // the service said no
//   if (!cred) return Fail(cred.error().ToError());
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvo {

inline constexpr std::string_view kClientFailure = "account.client_failure";
inline constexpr std::string_view kPrecondition = "account.precondition";

struct ApiError {
  int64_t status = 0;  // HTTP status of a refused answer; 0 inside the client
  std::string code;
  std::string message;
  std::optional<tarvo::Error> cause;

  // The text shown for the error: the message alone, without code or status.
  const std::string& Error() const { return message; }
  const std::optional<tarvo::Error>& Unwrap() const { return cause; }

  // The same failure as a plain Error (code and message), for callers
  // that speak Result<T>.
  tarvo::Error ToError() const { return tarvo::Error(code, message); }
};

template <typename T>
using ApiResult = Expected<T, ApiError>;
using ApiStatus = Expected<void, ApiError>;

ApiError NewClientError(std::string_view message, tarvo::Error cause);
ApiError NewPreconditionError(std::string_view message);

// The error for an answer whose status lies outside 200..299: the body is
// tried as an error body whatever the answer's declared media type.
ApiError AnswerError(int64_t status, std::string_view body);

inline std::unexpected<ApiError> FailApi(ApiError e) { return std::unexpected<ApiError>(std::move(e)); }

}  // namespace tarvo
