// The JSON records of the account service's bodies.
//
// Each record lists its keys once (base/record_codec.h). Written with
// EncodeJsonText, a record writes all of its keys, in the order declared
// here, also when a value is empty. Reading accepts keys in any order,
// matches them byte for byte, ignores unknown ones, and leaves a field at
// its empty value when its key is missing or null; a value of the wrong
// JSON type (a string where an integer is due, a number with a fraction,
// an integer beyond 64 bits) fails the whole record with kJsonTypeInvalid.
//
//   auto list = DecodeRecord<ServerListResponse>(body);
//   if (list) for (const ServerEntry& s : list->Servers) ...;
//   std::string body = EncodeJsonText(GameTicketRequest{"srv-1", "control"});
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
#include "base/record_codec.h"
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

  static auto JsonFields() {
    return std::tuple{std::pair{"deviceCode", &DeviceAuthorizationResponse::DeviceCode},
                      std::pair{"userCode", &DeviceAuthorizationResponse::UserCode},
                      std::pair{"verificationUri", &DeviceAuthorizationResponse::VerificationUri},
                      std::pair{"verificationUriComplete", &DeviceAuthorizationResponse::VerificationUriComplete},
                      std::pair{"expiresIn", &DeviceAuthorizationResponse::ExpiresIn},
                      std::pair{"interval", &DeviceAuthorizationResponse::Interval},
                      std::pair{"expiresAt", &DeviceAuthorizationResponse::ExpiresAt}};
  }
  static constexpr JsonKeys kJsonKeys = JsonKeys::MatchCase;
};

struct CredentialResponse {
  std::string AccessCredential;
  std::string RefreshCredential;
  std::string CredentialType;
  int64_t ExpiresIn = 0;
  std::string Scope;

  static auto JsonFields() {
    return std::tuple{std::pair{"accessCredential", &CredentialResponse::AccessCredential},
                      std::pair{"refreshCredential", &CredentialResponse::RefreshCredential},
                      std::pair{"credentialType", &CredentialResponse::CredentialType},
                      std::pair{"expiresIn", &CredentialResponse::ExpiresIn},
                      std::pair{"scope", &CredentialResponse::Scope}};
  }
  static constexpr JsonKeys kJsonKeys = JsonKeys::MatchCase;
};

struct Principal {
  Uuid AccountId;
  std::string Handle;
  std::string DisplayName;
  std::vector<std::string> Permissions;
  int64_t AuthorizationRevision = 0;
  std::optional<Uuid> DeviceSessionId;
  ApiTimestamp LeaseExpiresAt;

  static auto JsonFields() {
    return std::tuple{std::pair{"accountId", &Principal::AccountId},
                      std::pair{"handle", &Principal::Handle},
                      std::pair{"displayName", &Principal::DisplayName},
                      std::pair{"permissions", &Principal::Permissions},
                      std::pair{"authorizationRevision", &Principal::AuthorizationRevision},
                      std::pair{"deviceSessionId", &Principal::DeviceSessionId},
                      std::pair{"leaseExpiresAt", &Principal::LeaseExpiresAt}};
  }
  static constexpr JsonKeys kJsonKeys = JsonKeys::MatchCase;
};

struct PrincipalResponse {
  tarvo::Principal Principal;

  static auto JsonFields() { return std::tuple{std::pair{"principal", &PrincipalResponse::Principal}}; }
  static constexpr JsonKeys kJsonKeys = JsonKeys::MatchCase;
};

struct ServerEntry {
  std::string ServerId;
  std::string DisplayName;
  std::string Host;
  int64_t Port = 0;
  std::string Description;

  static auto JsonFields() {
    return std::tuple{std::pair{"serverId", &ServerEntry::ServerId},
                      std::pair{"displayName", &ServerEntry::DisplayName}, std::pair{"host", &ServerEntry::Host},
                      std::pair{"port", &ServerEntry::Port}, std::pair{"description", &ServerEntry::Description}};
  }
  static constexpr JsonKeys kJsonKeys = JsonKeys::MatchCase;
  bool operator==(const ServerEntry&) const = default;
};

struct ServerListResponse {
  std::vector<ServerEntry> Servers;

  static auto JsonFields() { return std::tuple{std::pair{"servers", &ServerListResponse::Servers}}; }
  static constexpr JsonKeys kJsonKeys = JsonKeys::MatchCase;
};

struct GameTicketRequest {
  std::string ServerId;
  std::string Role;

  static auto JsonFields() {
    return std::tuple{std::pair{"serverId", &GameTicketRequest::ServerId}, std::pair{"role", &GameTicketRequest::Role}};
  }
  static constexpr JsonKeys kJsonKeys = JsonKeys::MatchCase;
};

struct GameTicketResponse {
  std::string Ticket;
  ApiTimestamp ExpiresAt;

  static auto JsonFields() {
    return std::tuple{std::pair{"ticket", &GameTicketResponse::Ticket},
                      std::pair{"expiresAt", &GameTicketResponse::ExpiresAt}};
  }
  static constexpr JsonKeys kJsonKeys = JsonKeys::MatchCase;
};

struct ConsumeTicketRequest {
  std::string Ticket;
  std::string ServerId;
  std::string Role;

  static auto JsonFields() {
    return std::tuple{std::pair{"ticket", &ConsumeTicketRequest::Ticket},
                      std::pair{"serverId", &ConsumeTicketRequest::ServerId},
                      std::pair{"role", &ConsumeTicketRequest::Role}};
  }
  static constexpr JsonKeys kJsonKeys = JsonKeys::MatchCase;
};

struct ServerSessionOpenRequest {
  std::string ServerId;
  std::string SoftwareVersion;

  static auto JsonFields() {
    return std::tuple{std::pair{"serverId", &ServerSessionOpenRequest::ServerId},
                      std::pair{"softwareVersion", &ServerSessionOpenRequest::SoftwareVersion}};
  }
  static constexpr JsonKeys kJsonKeys = JsonKeys::MatchCase;
};

struct ServerSessionResponse {
  Uuid SessionId;
  int64_t LeaseSeconds = 0;
  int64_t HeartbeatSeconds = 0;

  static auto JsonFields() {
    return std::tuple{std::pair{"sessionId", &ServerSessionResponse::SessionId},
                      std::pair{"leaseSeconds", &ServerSessionResponse::LeaseSeconds},
                      std::pair{"heartbeatSeconds", &ServerSessionResponse::HeartbeatSeconds}};
  }
  static constexpr JsonKeys kJsonKeys = JsonKeys::MatchCase;
};

struct ServerSessionRef {
  std::string ServerId;
  Uuid SessionId;

  static auto JsonFields() {
    return std::tuple{std::pair{"serverId", &ServerSessionRef::ServerId},
                      std::pair{"sessionId", &ServerSessionRef::SessionId}};
  }
  static constexpr JsonKeys kJsonKeys = JsonKeys::MatchCase;
};

// The body of an error answer. FieldErrors is always there after a
// decode (empty when missing or null); the literal null decodes to an
// empty body.
struct ApiErrorBody {
  std::string Code;
  std::string Message;
  std::map<std::string, std::string> FieldErrors;
  std::string RequestId;

  static auto JsonFields() {
    return std::tuple{std::pair{"code", &ApiErrorBody::Code}, std::pair{"message", &ApiErrorBody::Message},
                      std::pair{"fieldErrors", &ApiErrorBody::FieldErrors},
                      std::pair{"requestId", &ApiErrorBody::RequestId}};
  }
  static constexpr JsonKeys kJsonKeys = JsonKeys::MatchCase;
};

// Parses one JSON value (white space around it allowed) and decodes it
// into a fresh record; a value of the wrong type fails with kJsonTypeInvalid.
template <typename Record>
Result<Record> DecodeRecord(std::string_view body) {
  auto dom = ParseAnswerJson(body);
  if (!dom) return Fail(std::move(dom.error()));
  auto record = DecodeJson<Record>(*dom);
  if (!record) {
    Error e = std::move(record.error());
    if (e.code == kErrJsonDecode) e.code = kJsonTypeInvalid;
    return Fail(std::move(e));
  }
  return record;
}

}  // namespace tarvo
