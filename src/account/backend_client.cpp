// Account operations over one pooled HTTP client.
#include "account/backend_client.h"

#include "account/address.h"
#include "account/exchange.h"
#include "account/service_api.h"
#include "base/text.h"

namespace tarvo {

namespace account_detail {

ApiError FromHttpFailure(const HttpFailure& f) {
  return NewClientError(f.stage == HttpStage::Send ? "sending the request to the account service failed"
                                                   : "reading the account service's answer failed",
                        f.error);
}

bool HeaderSafe(std::string_view value) { return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

}  // namespace account_detail

using account_detail::FromHttpFailure;
using account_detail::HeaderSafe;
using account_detail::JudgeAnswer;

BackendClient::BackendClient(std::string base, HttpSettings settings) : base_(std::move(base)), http_(settings) {}

Result<std::unique_ptr<BackendClient>> NewBackendClient(std::string_view base_url, HttpSettings settings) {
  auto base = NormalizeBaseUrl(base_url);
  if (!base) return Fail(std::move(base.error()));
  return std::make_unique<BackendClient>(std::move(*base), settings);
}

ApiResult<HttpAnswer> BackendClient::Exchange(HttpMethod method, std::string_view path, const std::string* record_json,
                                              std::string_view credential, std::string_view request_key,
                                              BodySecret secret) const {
  auto url = JoinUrl(base_, path);
  if (!url) return FailApi(NewClientError("the request address could not be made", url.error()));
  HttpRequest req;
  req.method = method;
  req.url = std::move(*url);
  req.headers.emplace_back(std::string(api::kAcceptHeader), std::string(api::kJsonMediaType));
  if (method == HttpMethod::Post) {
    req.headers.emplace_back(std::string(api::kMediaTypeHeader), std::string(api::kJsonMediaType));
    req.body = (record_json != nullptr ? *record_json : std::string("{}")) + "\n";
  }
  if (!credential.empty()) {
    if (!HeaderSafe(credential)) {
      return FailApi(NewClientError("the request could not be built",
                                    Error(codes::kInvalidArgument, "credential holds a line break or NUL")));
    }
    req.headers.emplace_back(std::string(api::kCredentialHeader),
                             std::string(api::kBearerPrefix) + std::string(credential));
  }
  if (!TrimSpace(request_key).empty()) {
    if (!HeaderSafe(request_key)) {
      return FailApi(NewClientError("the request could not be built",
                                    Error(codes::kInvalidArgument, "request key holds a line break or NUL")));
    }
    req.headers.emplace_back(std::string(api::kRequestKeyHeader), std::string(request_key));
  }
  req.redirects = credential.empty() && secret == BodySecret::No ? Redirects::Follow : Redirects::Refuse;
  auto answer = http_.Send(req);
  if (!answer) return FailApi(FromHttpFailure(answer.error()));
  return std::move(*answer);
}

ApiResult<std::vector<ServerEntry>> BackendClient::ListServers(std::string_view credential,
                                                               std::string_view request_key) const {
  auto answer = Exchange(HttpMethod::Get, api::kServersPath, nullptr, credential, request_key, BodySecret::No);
  if (!answer) return FailApi(std::move(answer.error()));
  auto list = JudgeAnswer<ServerListResponse>(*answer);
  if (!list) return FailApi(std::move(list.error()));
  return std::move(list->Servers);
}

ApiResult<GameTicketResponse> BackendClient::CreateGameTicket(std::string_view credential, std::string_view server_id,
                                                              std::string_view role,
                                                              std::string_view request_key) const {
  const std::string body = GameTicketRequest{std::string(server_id), std::string(role)}.ToJsonText();
  auto answer = Exchange(HttpMethod::Post, api::kGameTicketPath, &body, credential, request_key, BodySecret::No);
  if (!answer) return FailApi(std::move(answer.error()));
  return JudgeAnswer<GameTicketResponse>(*answer);
}

ApiResult<PrincipalResponse> BackendClient::ConsumeGameTicket(std::string_view credential, std::string_view ticket,
                                                              std::string_view server_id, std::string_view role,
                                                              std::string_view request_key) const {
  const std::string body =
      ConsumeTicketRequest{std::string(ticket), std::string(server_id), std::string(role)}.ToJsonText();
  auto answer = Exchange(HttpMethod::Post, api::kConsumeTicketPath, &body, credential, request_key, BodySecret::Yes);
  if (!answer) return FailApi(std::move(answer.error()));
  return JudgeAnswer<PrincipalResponse>(*answer);
}

ApiResult<ServerSessionResponse> BackendClient::OpenServerSession(std::string_view credential,
                                                                  std::string_view server_id,
                                                                  std::string_view software_version,
                                                                  std::string_view request_key) const {
  const std::string body = ServerSessionOpenRequest{std::string(server_id), std::string(software_version)}.ToJsonText();
  auto answer =
      Exchange(HttpMethod::Post, api::kServerSessionOpenPath, &body, credential, request_key, BodySecret::No);
  if (!answer) return FailApi(std::move(answer.error()));
  return JudgeAnswer<ServerSessionResponse>(*answer);
}

ApiResult<ServerSessionResponse> BackendClient::HeartbeatServerSession(std::string_view credential,
                                                                       std::string_view server_id,
                                                                       const Uuid& session_id,
                                                                       std::string_view request_key) const {
  const std::string body = ServerSessionRef{std::string(server_id), session_id}.ToJsonText();
  auto answer =
      Exchange(HttpMethod::Post, api::kServerSessionHeartbeatPath, &body, credential, request_key, BodySecret::No);
  if (!answer) return FailApi(std::move(answer.error()));
  return JudgeAnswer<ServerSessionResponse>(*answer);
}

ApiStatus BackendClient::CloseServerSession(std::string_view credential, std::string_view server_id,
                                            const Uuid& session_id, std::string_view request_key) const {
  const std::string body = ServerSessionRef{std::string(server_id), session_id}.ToJsonText();
  auto answer =
      Exchange(HttpMethod::Post, api::kServerSessionClosePath, &body, credential, request_key, BodySecret::No);
  if (!answer) return FailApi(std::move(answer.error()));
  if (answer->status / 100 != 2) return FailApi(AnswerError(answer->status, answer->body));
  return {};
}

}  // namespace tarvo
