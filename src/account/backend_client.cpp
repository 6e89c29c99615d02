// Account operations over one pooled HTTP client.
#include "account/backend_client.h"

#include "account/address.h"
#include "account/exchange.h"
#include "account/service_api.h"

namespace tarvo {

using account_detail::Execute;
using account_detail::JsonRequest;
using account_detail::NoAnswer;

// Turns each account operation into one JSON exchange: a public method fills a request record,
// GetJSON or PostJSON builds the request on base_ and picks the redirect rule, and Execute sends
// it through the shared http_ and decodes the answer. Errors from either step are passed on to the
// caller unchanged. The constructor takes the base as it is, so NewBackendClient normalizes the
// address first.
BackendClient::BackendClient(std::string base, HttpSettings settings) : base_(std::move(base)), http_(settings) {}

Result<std::unique_ptr<BackendClient>> NewBackendClient(std::string_view base_url, HttpSettings settings) {
  // The address is checked once, here, so a bad one fails before a client exists. Code that calls
  // the constructor directly must pass a base that has been through this step.
  auto base = NormalizeBaseUrl(base_url);
  if (!base) return Fail(std::move(base.error()));
  return std::make_unique<BackendClient>(std::move(*base), settings);
}

template <typename Answer>
ApiResult<Answer> BackendClient::GetJSON(std::string_view path, std::string_view credential,
                                         std::string_view request_key) const {
  // nullopt stands for no request body. Following redirects is allowed only without a credential,
  // so that the credential is not carried on to the address a redirect names.
  auto req = JsonRequest(base_, path, std::nullopt, credential, request_key,
                         credential.empty() ? Redirects::Follow : Redirects::Refuse);
  // When the request cannot be built, the method returns here and nothing is sent.
  if (!req) return FailApi(std::move(req.error()));
  return Execute<Answer>(http_, *req);
}

template <typename Answer>
ApiResult<Answer> BackendClient::PostJSON(std::string_view path, const std::string& record_json,
                                          std::string_view credential, std::string_view request_key,
                                          BodySecret secret) const {
  // Both conditions must hold to follow a redirect. An empty credential with BodySecret::Yes still
  // refuses, since the body alone would give the secret away.
  auto req = JsonRequest(base_, path, record_json, credential, request_key,
                         credential.empty() && secret == BodySecret::No ? Redirects::Follow : Redirects::Refuse);
  if (!req) return FailApi(std::move(req.error()));
  return Execute<Answer>(http_, *req);
}

ApiResult<std::vector<ServerEntry>> BackendClient::ListServers(std::string_view credential,
                                                               std::string_view request_key) const {
  auto list = GetJSON<ServerListResponse>(api::kServersPath, credential, request_key);
  if (!list) return FailApi(std::move(list.error()));
  // Callers get the bare list; the response record around it is dropped, and its entries are moved
  // out, not copied.
  return std::move(list->Servers);
}

ApiResult<GameTicketResponse> BackendClient::CreateGameTicket(std::string_view credential, std::string_view server_id,
                                                              std::string_view role,
                                                              std::string_view request_key) const {
  const GameTicketRequest body{std::string(server_id), std::string(role)};
  // The body holds just a server id and a role, so the credential alone decides about redirects
  // here.
  return PostJSON<GameTicketResponse>(api::kGameTicketPath, EncodeJsonText(body), credential, request_key,
                                      BodySecret::No);
}

ApiResult<PrincipalResponse> BackendClient::ConsumeGameTicket(std::string_view credential, std::string_view ticket,
                                                              std::string_view server_id, std::string_view role,
                                                              std::string_view request_key) const {
  // The ticket travels in the body, which is why this call is marked BodySecret::Yes: redirects
  // stay refused even when the credential is empty.
  const ConsumeTicketRequest body{std::string(ticket), std::string(server_id), std::string(role)};
  return PostJSON<PrincipalResponse>(api::kConsumeTicketPath, EncodeJsonText(body), credential, request_key,
                                     BodySecret::Yes);
}

ApiResult<ServerSessionResponse> BackendClient::OpenServerSession(std::string_view credential,
                                                                  std::string_view server_id,
                                                                  std::string_view software_version,
                                                                  std::string_view request_key) const {
  const ServerSessionOpenRequest body{std::string(server_id), std::string(software_version)};
  return PostJSON<ServerSessionResponse>(api::kServerSessionOpenPath, EncodeJsonText(body), credential, request_key,
                                         BodySecret::No);
}

ApiResult<ServerSessionResponse> BackendClient::HeartbeatServerSession(std::string_view credential,
                                                                       std::string_view server_id,
                                                                       const Uuid& session_id,
                                                                       std::string_view request_key) const {
  // Heartbeat and close send the same record, naming the session by server id and session id
  // together, so a change to ServerSessionRef affects both.
  const ServerSessionRef body{std::string(server_id), session_id};
  return PostJSON<ServerSessionResponse>(api::kServerSessionHeartbeatPath, EncodeJsonText(body), credential,
                                         request_key, BodySecret::No);
}

ApiStatus BackendClient::CloseServerSession(std::string_view credential, std::string_view server_id,
                                            const Uuid& session_id, std::string_view request_key) const {
  const ServerSessionRef body{std::string(server_id), session_id};
  // NoAnswer takes the place of a record type, as this operation has no result to hand back; only
  // the error, if there is one, matters below.
  auto closed =
      PostJSON<NoAnswer>(api::kServerSessionClosePath, EncodeJsonText(body), credential, request_key, BodySecret::No);
  if (!closed) return FailApi(std::move(closed.error()));
  return {};
}

}  // namespace tarvo
