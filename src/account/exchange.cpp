// Request headers and failure mapping of the account exchanges.
#include "account/exchange.h"

#include "account/address.h"
#include "account/service_api.h"
#include "base/text.h"

namespace tarvo::account_detail {
namespace {

bool HeaderSafe(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

ApiError Unbuildable(std::string_view what) {
  return NewClientError("the request could not be built", Error(codes::kInvalidArgument, what));
}

// The address of `path` under `base` (a client error when it cannot be
// made).
ApiResult<std::string> RequestAddress(std::string_view base, std::string_view path) {
  auto url = JoinUrl(base, path);
  if (!url) return FailApi(NewClientError("the request address could not be made", url.error()));
  return std::move(*url);
}

}  // namespace

ApiStatus ApplyRequestHeaders(HttpRequest& request, std::string_view body_type, std::string_view credential,
                              std::string_view request_key) {
  auto set = [&](std::string_view name, std::string value) {
    std::erase_if(request.headers, [&](const auto& h) { return AsciiLower(h.first) == AsciiLower(name); });
    request.headers.emplace_back(std::string(name), std::move(value));
  };
  set(api::kAcceptHeader, std::string(api::kJsonMediaType));
  if (!body_type.empty()) set(api::kMediaTypeHeader, std::string(body_type));
  if (!credential.empty()) {
    if (!HeaderSafe(credential)) return FailApi(Unbuildable("the credential holds a line break or NUL"));
    set(api::kCredentialHeader, std::string(api::kBearerPrefix) + std::string(credential));
  }
  if (!TrimSpace(request_key).empty()) {
    if (!HeaderSafe(request_key)) return FailApi(Unbuildable("the request key holds a line break or NUL"));
    set(api::kRequestKeyHeader, std::string(request_key));
  }
  return {};
}

ApiError FromHttpFailure(const HttpFailure& f) {
  return NewClientError(f.stage == HttpStage::Send ? "sending the request to the account service failed"
                                                   : "reading the account service's answer failed",
                        f.error);
}

ApiResult<HttpRequest> JsonRequest(std::string_view base, std::string_view path, std::optional<std::string_view> json,
                                   std::string_view credential, std::string_view request_key, Redirects redirects) {
  auto url = RequestAddress(base, path);
  if (!url) return FailApi(std::move(url.error()));
  HttpRequest req;
  req.method = json ? HttpMethod::Post : HttpMethod::Get;
  req.url = std::move(*url);
  if (json) req.body = std::string(*json) + "\n";
  if (auto s = ApplyRequestHeaders(req, json ? api::kJsonMediaType : std::string_view(), credential, request_key); !s) {
    return FailApi(std::move(s.error()));
  }
  req.redirects = redirects;
  return req;
}

}  // namespace tarvo::account_detail
