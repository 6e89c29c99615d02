// The JSON records of the account service's bodies.
//
// Every record writes all of its keys, in the order declared here, also
// when a value is empty. Reading accepts keys in any order, ignores
// unknown ones, and leaves a field at its empty value when its key is
// missing or null; a value of the wrong JSON type (a string where an
// integer is due, a number with a fraction, an integer beyond 64 bits)
// fails the whole record.
//
//   auto list = DecodeRecord<ServerListResponse>(body);
//   if (list) for (const ServerEntry& s : list->Servers) ...;
//   std::string body = GameTicketRequest{"srv-1", "control"}.ToJsonText();
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/json_read.h"
#include "account/timestamp.h"
#include "base/error.h"
#include "base/json.h"
#include "reference/uuid.h"

namespace tarvo {

struct DeviceAuthorizationResponse {
  std::string DeviceCode;
  std::string UserCode;
  std::string VerificationUri;
  std::string VerificationUriComplete;
  int64_t ExpiresIn = 0;
  int64_t Interval = 0;
  ApiTimestamp ExpiresAt;

  std::string ToJsonText() const;
  Status Decode(const Json& v);
};

struct CredentialResponse {
  std::string AccessCredential;
  std::string RefreshCredential;
  std::string CredentialType;
  int64_t ExpiresIn = 0;
  std::string Scope;

  std::string ToJsonText() const;
  Status Decode(const Json& v);
};

struct Principal {
  Uuid AccountId;
  std::string Handle;
  std::string DisplayName;
  std::vector<std::string> Permissions;
  int64_t AuthorizationRevision = 0;
  std::optional<Uuid> DeviceSessionId;
  ApiTimestamp LeaseExpiresAt;

  std::string ToJsonText() const;
  Status Decode(const Json& v);
};

struct PrincipalResponse {
  tarvo::Principal Principal;

  std::string ToJsonText() const;
  Status Decode(const Json& v);
};

struct ServerEntry {
  std::string ServerId;
  std::string DisplayName;
  std::string Host;
  int64_t Port = 0;
  std::string Description;

  std::string ToJsonText() const;
  Status Decode(const Json& v);
  bool operator==(const ServerEntry&) const = default;
};

struct ServerListResponse {
  std::vector<ServerEntry> Servers;

  std::string ToJsonText() const;
  Status Decode(const Json& v);
};

struct GameTicketRequest {
  std::string ServerId;
  std::string Role;

  std::string ToJsonText() const;
  Status Decode(const Json& v);
};

struct GameTicketResponse {
  std::string Ticket;
  ApiTimestamp ExpiresAt;

  std::string ToJsonText() const;
  Status Decode(const Json& v);
};

struct ConsumeTicketRequest {
  std::string Ticket;
  std::string ServerId;
  std::string Role;

  std::string ToJsonText() const;
  Status Decode(const Json& v);
};

struct ServerSessionOpenRequest {
  std::string ServerId;
  std::string SoftwareVersion;

  std::string ToJsonText() const;
  Status Decode(const Json& v);
};

struct ServerSessionResponse {
  Uuid SessionId;
  int64_t LeaseSeconds = 0;
  int64_t HeartbeatSeconds = 0;

  std::string ToJsonText() const;
  Status Decode(const Json& v);
};

struct ServerSessionRef {
  std::string ServerId;
  Uuid SessionId;

  std::string ToJsonText() const;
  Status Decode(const Json& v);
};

// The body of an error answer. FieldErrors is always there after a
// decode (empty when missing or null); the literal null decodes to an
// empty body.
struct ApiErrorBody {
  std::string Code;
  std::string Message;
  std::map<std::string, std::string> FieldErrors;
  std::string RequestId;

  std::string ToJsonText() const;
  Status Decode(const Json& v);
};

// Parses one JSON value (white space around it allowed) and decodes it
// into a fresh record.
template <typename Record>
Result<Record> DecodeRecord(std::string_view body) {
  auto dom = ParseAnswerJson(body);
  if (!dom) return Fail(std::move(dom.error()));
  Record r;
  if (auto s = r.Decode(*dom); !s) return Fail(std::move(s.error()));
  return r;
}

}  // namespace tarvo
