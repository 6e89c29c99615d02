// Account-service error values and the error-answer rule.
#include "account/api_error.h"

#include <fmt/format.h>

#include "account/records.h"

namespace tarvo {

// Builds ApiError values: status 0 marks failures raised on this side, while AnswerError keeps the
// HTTP status and prefers the service's own code and message.
ApiError NewClientError(std::string_view message, Error cause) {
  return ApiError{0, std::string(kClientFailure), std::string(message), std::move(cause)};
}

ApiError NewPreconditionError(std::string_view message) {
  return ApiError{0, std::string(kPrecondition), std::string(message), std::nullopt};
}

ApiError AnswerError(int64_t status, std::string_view body) {
  auto decoded = DecodeRecord<ApiErrorBody>(body);
  if (decoded) return ApiError{status, std::move(decoded->Code), std::move(decoded->Message), std::nullopt};
  // With status 503 and an undecodable body the code is "http_503"; the body text is dropped.
  return ApiError{status, fmt::format("http_{}", status),
                  fmt::format("the account service refused the request (status {})", status), std::nullopt};
}

}  // namespace tarvo
