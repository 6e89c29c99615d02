// AccountService: the bound service for signing in to the account
// service with a device code, choosing the account service's address,
// listing the game servers and issuing game tickets.
//
// A thin, locked front over a device-login session and an account client,
// both built on first use for the current address and dropped when the
// address changes. The login itself lives in the credential store, keyed
// by address, so a login made at one address is never offered to another.
// The service sends no events.
//
//   auto account = NewAccountService(emitter, kDefaultAccountAddress);
//   auto login = account->StartLogin();          // show login->userCode
//   while (!*account->PollLogin(login->deviceCode)) Sleep(login->interval);
//   auto servers = account->ListServers();
//   auto ticket = account->GameTicket((*servers)[0].serverId, "control");
//
// Every method may be called from any thread. The lock guards the fields
// only; no request to the account service runs under it, so a request in
// flight when the address changes finishes on the old session and client.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "account/backend_client.h"
#include "account/credential_store.h"
#include "account/device_login.h"
#include "base/error.h"
#include "base/event_emitter.h"
#include "base/thread_annotations.h"
#include "services/account/server_info.h"
#include "services/session/session_ports.h"

namespace tarvo {

// Settings of the program (start-up may pass another default address).
inline constexpr std::string_view kDefaultAccountAddress = "https://accounts.tarvo.net";
inline constexpr std::string_view kLoginClientId = "tarvo-desktop-station-1";
inline constexpr std::string_view kLoginScope = "station";

// GameTicket was asked for a server without an identifier.
inline constexpr std::string_view kAccountNoServerId = "account.no_server_id";

// The start of a device-code sign-in, as the interface shows it.
struct DeviceLogin {
  std::string deviceCode;
  std::string userCode;
  std::string verificationUri;
  std::string verificationUriComplete;
  int64_t expiresIn = 0;  // seconds
  int64_t interval = 0;   // seconds between polls

  static auto JsonFields() {
    return std::tuple{std::pair{"deviceCode", &DeviceLogin::deviceCode},
                      std::pair{"userCode", &DeviceLogin::userCode},
                      std::pair{"verificationUri", &DeviceLogin::verificationUri},
                      std::pair{"verificationUriComplete", &DeviceLogin::verificationUriComplete},
                      std::pair{"expiresIn", &DeviceLogin::expiresIn},
                      std::pair{"interval", &DeviceLogin::interval}};
  }
  bool operator==(const DeviceLogin&) const = default;
};

// How the service reaches the account service; tests shorten the deadlines.
struct AccountServiceOptions {
  HttpSettings http;
};

class AccountService final : public SessionAccountPort {
 public:
  AccountService(EventEmitter& emitter, std::string default_address, std::shared_ptr<CredentialStore> store,
                 AccountServiceOptions options = {});
  AccountService(const AccountService&) = delete;
  AccountService& operator=(const AccountService&) = delete;

  // Bound methods.
  std::string BaseURL();
  // A refused address changes nothing; the current one keeps the session
  // and client; any other drops them and the server list.
  Status SetBaseURL(std::string address);
  // Never fails: every failure answers false.
  bool SignedIn();
  Result<DeviceLogin> StartLogin();
  // False with no error while the user has not approved yet.
  Result<bool> PollLogin(std::string device_code);
  Status Logout();
  Result<std::string> AccessCredential();
  // An empty list, never null, when the account has no servers.
  Result<std::vector<ServerInfo>> ListServers();
  // Fails at once, sending nothing, for an empty server id.
  Result<std::string> GameTicket(std::string server_id, std::string role) override;

 private:
  struct Parts {
    std::shared_ptr<DeviceLoginSession> session;
    std::shared_ptr<const BackendClient> client;
  };
  // Builds what is missing for the current address, under the lock.
  Result<Parts> EnsureClient() EXCLUDES(mu_);
  // The credential of `parts`' session.
  static Result<std::string> Credential(const Parts& parts);

  [[maybe_unused]] EventEmitter& emitter_;  // held for the wiring; this service sends nothing
  const std::string default_address_;
  const AccountServiceOptions options_;

  Mutex mu_;  // guards the fields below
  std::string base_address_ GUARDED_BY(mu_);
  std::shared_ptr<CredentialStore> store_ GUARDED_BY(mu_);  // kept for the life of the service
  std::shared_ptr<DeviceLoginSession> session_ GUARDED_BY(mu_);
  std::shared_ptr<const BackendClient> client_ GUARDED_BY(mu_);
  std::vector<ServerInfo> servers_ GUARDED_BY(mu_);
};

// The service over the system credential store (with its memory fallback).
std::unique_ptr<AccountService> NewAccountService(EventEmitter& emitter,
                                                  std::string default_address = std::string(kDefaultAccountAddress));

}  // namespace tarvo
