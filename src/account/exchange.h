// The exchange shared by BackendClient and DeviceLoginSession: setting the
// fixed headers, sending a prepared request, and judging its answer.
//
//   auto req = JsonRequest(base, api::kGameTicketPath, json, cred, key, Redirects::Refuse);
//   if (!req) return FailApi(std::move(req.error()));
//   ApiResult<GameTicketResponse> t = Execute<GameTicketResponse>(http, *req);
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>

#include "account/api_error.h"
#include "account/http_client.h"
#include "account/records.h"

namespace tarvo::account_detail {

// The answer type of an exchange whose 2xx body is not looked at.
struct NoAnswer {};

// Sets Accept; the media-type header when `body_type` is not empty;
// "Bearer <credential>" when the credential is not empty; the request key,
// untrimmed, when it is not blank. A credential or key holding CR, LF or
// NUL would split the request and is refused instead (a client error).
ApiStatus ApplyRequestHeaders(HttpRequest& request, std::string_view body_type, std::string_view credential,
                              std::string_view request_key);

// A client error for a failed exchange: one message while sending, one
// while reading the body; the transport's error is the cause.
ApiError FromHttpFailure(const HttpFailure& f);

// The request for `path` under `base` with the headers applied: a POST of
// the JSON text `json` (a line feed appended) when one is given, a GET
// otherwise.
ApiResult<HttpRequest> JsonRequest(std::string_view base, std::string_view path, std::optional<std::string_view> json,
                                   std::string_view credential, std::string_view request_key, Redirects redirects);

// Sends the request and judges the answer: status 200..299 decodes into a
// fresh Answer (a client error when it does not), any other status is an
// answer error by the error-answer rule.
template <typename Answer>
ApiResult<Answer> Execute(const HttpClient& http, const HttpRequest& request) {
  auto answer = http.Send(request);
  if (!answer) return FailApi(FromHttpFailure(answer.error()));
  if (answer->status / 100 != 2) return FailApi(AnswerError(answer->status, answer->body));
  if constexpr (std::is_same_v<Answer, NoAnswer>) {
    return NoAnswer{};
  } else {
    auto decoded = DecodeRecord<Answer>(answer->body);
    if (!decoded) {
      return FailApi(NewClientError("the account service's answer could not be read", decoded.error()));
    }
    return std::move(*decoded);
  }
}

}  // namespace tarvo::account_detail
