// The account service's HTTP API as this client speaks it: paths, body
// member names, header names and the error codes that the client acts on.
//
// The client (BackendClient, DeviceLoginSession) and the fake service in
// tests/peers/account_service both read these names from here, so the two
// sides can never drift apart.
//
//   std::string url = *JoinUrl(base, api::kServersPath);
#pragma once

#include <string_view>

namespace tarvo::api {

// Device login (RFC 8628 sequence, JSON bodies).
inline constexpr std::string_view kDeviceAuthorizationPath = "/v1/device/authorize";
inline constexpr std::string_view kDeviceTokenPath = "/v1/device/token";
inline constexpr std::string_view kRefreshPath = "/v1/device/refresh";

// Members of the three device-login request bodies ("scope" is fixed too).
inline constexpr std::string_view kClientIdMember = "clientId";
inline constexpr std::string_view kScopeMember = "scope";
inline constexpr std::string_view kDeviceCodeMember = "deviceCode";
inline constexpr std::string_view kRefreshCredentialMember = "refreshCredential";

// Account operations of BackendClient.
inline constexpr std::string_view kServersPath = "/v1/servers";
inline constexpr std::string_view kGameTicketPath = "/v1/game-tickets";
inline constexpr std::string_view kConsumeTicketPath = "/v1/game-tickets/consume";
inline constexpr std::string_view kServerSessionOpenPath = "/v1/server-sessions";
inline constexpr std::string_view kServerSessionHeartbeatPath = "/v1/server-sessions/heartbeat";
inline constexpr std::string_view kServerSessionClosePath = "/v1/server-sessions/close";

// Headers.
inline constexpr std::string_view kAcceptHeader = "Accept";
inline constexpr std::string_view kMediaTypeHeader = "Content-Type";
inline constexpr std::string_view kJsonMediaType = "application/json";
inline constexpr std::string_view kCredentialHeader = "Authorization";
inline constexpr std::string_view kBearerPrefix = "Bearer ";
inline constexpr std::string_view kRequestKeyHeader = "Idempotency-Key";

// Status 400 codes of the device-token request that mean "the user has not
// approved the device yet"; both are answered by polling again.
inline constexpr std::string_view kAuthorizationPending = "authorization_pending";
inline constexpr std::string_view kSlowDown = "slow_down";

// Status 400 codes of the refresh request that mean the refresh credential
// is no longer accepted; the stored login is then forgotten.
inline constexpr std::string_view kInvalidGrant = "invalid_grant";
inline constexpr std::string_view kExpiredToken = "expired_token";

// Development switch: plain http:// to an address that resolves only to
// loopback is allowed when this variable is "true" (any letter case).
inline constexpr const char* kPlainHttpVariable = "TARVO_ACCOUNT_PLAIN_HTTP";

}  // namespace tarvo::api
