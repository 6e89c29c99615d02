// Pieces shared by BackendClient and DeviceLoginSession: turning an HTTP
// failure or answer into an ApiError, and decoding a 2xx answer.
#pragma once

#include <string_view>

#include "account/api_error.h"
#include "account/http_client.h"
#include "account/records.h"
#include "base/text.h"

namespace tarvo::account_detail {

ApiError FromHttpFailure(const HttpFailure& f);

// A header value that would split the request (CR, LF or NUL) is refused
// rather than sent.
bool HeaderSafe(std::string_view value);

// Status 200..299 with the body decoded into a fresh record; a client
// error when it does not decode; the error-answer rule otherwise.
template <typename Record>
ApiResult<Record> JudgeAnswer(const HttpAnswer& answer) {
  if (answer.status / 100 != 2) return FailApi(AnswerError(answer.status, answer.body));
  auto decoded = DecodeRecord<Record>(answer.body);
  if (!decoded) return FailApi(NewClientError("the account service's answer could not be read", decoded.error()));
  return std::move(*decoded);
}

}  // namespace tarvo::account_detail
