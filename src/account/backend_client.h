// BackendClient: the account service's operations other than the device
// login: the server list and game tickets for the station, and the
// ticket consumption and server sessions of a game server.
//
// Every call takes the access credential first (sent as "Bearer ..." when
// not empty) and a request key last (sent when not blank; callers draw a
// fresh Uuid text per call). The client holds no mutable state: any
// number of threads may call it at once. Nothing is retried.
//
//   auto client = NewBackendClient("https://accounts.example");
//   auto servers = (*client)->ListServers(access, NewUuid().String());
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "account/api_error.h"
#include "account/http_client.h"
#include "account/records.h"
#include "base/error.h"
#include "reference/uuid.h"

namespace tarvo {

class BackendClient {
 public:
  // The address as NormalizeBaseUrl returned it.
  const std::string& BaseURL() const { return base_; }

  ApiResult<std::vector<ServerEntry>> ListServers(std::string_view credential, std::string_view request_key) const;
  ApiResult<GameTicketResponse> CreateGameTicket(std::string_view credential, std::string_view server_id,
                                                 std::string_view role, std::string_view request_key) const;
  ApiResult<PrincipalResponse> ConsumeGameTicket(std::string_view credential, std::string_view ticket,
                                                 std::string_view server_id, std::string_view role,
                                                 std::string_view request_key) const;
  ApiResult<ServerSessionResponse> OpenServerSession(std::string_view credential, std::string_view server_id,
                                                     std::string_view software_version,
                                                     std::string_view request_key) const;
  ApiResult<ServerSessionResponse> HeartbeatServerSession(std::string_view credential, std::string_view server_id,
                                                          const Uuid& session_id, std::string_view request_key) const;
  // Any 2xx answer is success, whatever its body.
  ApiStatus CloseServerSession(std::string_view credential, std::string_view server_id, const Uuid& session_id,
                               std::string_view request_key) const;

  BackendClient(std::string base, HttpSettings settings);

 private:
  // Whether the request body carries a secret (a ticket). Such requests,
  // like every request with a credential, follow no redirect.
  enum class BodySecret { No, Yes };

  // One GET or POST exchange; Answer is the record a 2xx body decodes
  // into, or account_detail::NoAnswer. Defined in the source file.
  template <typename Answer>
  ApiResult<Answer> GetJSON(std::string_view path, std::string_view credential, std::string_view request_key) const;
  template <typename Answer>
  ApiResult<Answer> PostJSON(std::string_view path, const std::string& record_json, std::string_view credential,
                             std::string_view request_key, BodySecret secret) const;

  std::string base_;
  HttpClient http_;
};

// Fails with the error of NormalizeBaseUrl; creation sends nothing.
Result<std::unique_ptr<BackendClient>> NewBackendClient(std::string_view base_url, HttpSettings settings = {});

}  // namespace tarvo
