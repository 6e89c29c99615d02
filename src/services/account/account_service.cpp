// The account service's bound methods over the device login and client.
#include "services/account/account_service.h"

#include "account/address.h"
#include "base/thread_annotations.h"
#include "reference/uuid.h"

namespace tarvo {

namespace {

// The page shows the message alone, so a failure on our side of the
// exchange names its cause as well: a dead address then reads as one
// ("...: Couldn't connect to server"), not as a bare "failed".
Error FromApi(const ApiError& e) {
  Error out = e.ToError();
  // A missing cause or an empty cause message leaves the text alone, so it never ends in a bare ":
  // ".
  if (e.cause && !e.cause->message.empty()) out.message += ": " + e.cause->message;
  return out;
}

}  // namespace

// Nothing is built here; the first call that needs a session or client makes it through
// EnsureClient. The current address is copied from the member, not from the parameter, which has
// already been moved from by then.
AccountService::AccountService(EventEmitter& emitter, std::string default_address,
                               std::shared_ptr<CredentialStore> store, AccountServiceOptions options)
    : emitter_(emitter),
      default_address_(std::move(default_address)),
      options_(std::move(options)),
      base_address_(default_address_),
      store_(std::move(store)) {}

std::string AccountService::BaseURL() {
  MutexLock lock(mu_);
  // An empty address stands for the default and is replaced here, so the caller sees the address
  // that EnsureClient would use.
  if (base_address_.empty()) base_address_ = default_address_;
  return base_address_;
}

Status AccountService::SetBaseURL(std::string address) {
  // Checked before the lock is taken and before any field changes, so a refusal leaves the state
  // as it was.
  if (auto ok = ValidateBaseUrl(address); !ok) return Fail(std::move(ok.error()));
  MutexLock lock(mu_);
  // The comparison is on exact text: an accepted address that differs only in spelling counts as a
  // change and drops the session and client.
  if (address == base_address_) return {};
  base_address_ = std::move(address);
  // This releases only the service's own references. A call that already holds Parts keeps its
  // session and client alive until it returns.
  session_.reset();
  client_.reset();
  servers_.clear();
  return {};
}

// Hands out shared copies taken under one lock, so a caller always gets a session and client made
// for the same address and can use them after the lock is released. If the client cannot be made,
// the new session stays and the next call tries only the client again.
Result<AccountService::Parts> AccountService::EnsureClient() {
  MutexLock lock(mu_);
  if (base_address_.empty()) base_address_ = default_address_;
  if (!session_) {
    DeviceLoginOptions login_options;
    login_options.http = options_.http;
    auto made = NewDeviceLoginSession(base_address_, kLoginClientId, store_, std::move(login_options));
    if (!made) return Fail(std::move(made.error()));
    session_ = std::move(*made);
  }
  if (!client_) {
    auto made = NewBackendClient(base_address_, options_.http);
    if (!made) return Fail(std::move(made.error()));
    client_ = std::move(*made);
  }
  return Parts{session_, client_};
}

Result<std::string> AccountService::Credential(const Parts& parts) {
  auto credential = parts.session->AccessCredential();
  // Goes through FromApi so that the caller sees the underlying cause in the message.
  if (!credential) return Fail(FromApi(credential.error()));
  return std::move(*credential);
}

bool AccountService::SignedIn() {
  auto parts = EnsureClient();
  if (!parts) return false;
  auto stored = parts->session->HasStoredSession();
  // Two cases end here: the store lookup failed, or it worked and found no login. Either way no
  // credential is asked for.
  if (!stored || !*stored) return false;
  // A stored login alone is not enough; it must also yield an access credential now.
  return parts->session->AccessCredential().has_value();
}

Result<DeviceLogin> AccountService::StartLogin() {
  auto parts = EnsureClient();
  if (!parts) return Fail(std::move(parts.error()));
  auto started = parts->session->Start(kLoginClientId, kLoginScope);
  if (!started) return Fail(FromApi(started.error()));
  // The caller must keep deviceCode, since PollLogin takes it back on each poll.
  return DeviceLogin{.deviceCode = std::move(started->DeviceCode),
                     .userCode = std::move(started->UserCode),
                     .verificationUri = std::move(started->VerificationUri),
                     .verificationUriComplete = std::move(started->VerificationUriComplete),
                     .expiresIn = started->ExpiresIn,
                     .interval = started->Interval};
}

Result<bool> AccountService::PollLogin(std::string device_code) {
  auto parts = EnsureClient();
  if (!parts) return Fail(std::move(parts.error()));
  auto polled = parts->session->Poll(device_code);
  if (!polled) return Fail(FromApi(polled.error()));
  return polled->done;
}

Status AccountService::Logout() {
  auto parts = EnsureClient();
  if (!parts) return Fail(std::move(parts.error()));
  // A failed logout returns before the server list is cleared. After a successful one the session
  // and client stay, ready for another StartLogin.
  if (auto out = parts->session->Logout(); !out) return Fail(FromApi(out.error()));
  MutexLock lock(mu_);
  servers_.clear();
  return {};
}

Result<std::string> AccountService::AccessCredential() {
  auto parts = EnsureClient();
  if (!parts) return Fail(std::move(parts.error()));
  return Credential(*parts);
}

Result<std::vector<ServerInfo>> AccountService::ListServers() {
  auto parts = EnsureClient();
  if (!parts) return Fail(std::move(parts.error()));
  auto credential = Credential(*parts);
  if (!credential) return Fail(std::move(credential.error()));
  // Every call carries a fresh UUID, so no two requests share one.
  auto listed = parts->client->ListServers(*credential, NewUuid().String());
  if (!listed) return Fail(FromApi(listed.error()));
  std::vector<ServerInfo> servers;
  servers.reserve(listed->size());
  for (ServerEntry& e : *listed) {
    servers.push_back(ServerInfo{.serverId = std::move(e.ServerId),
                                 .displayName = std::move(e.DisplayName),
                                 .host = std::move(e.Host),
                                 .port = e.Port,
                                 .description = std::move(e.Description)});
  }
  // Locked only now, after the request has finished, so a slow answer does not block other
  // threads.
  MutexLock lock(mu_);
  servers_ = servers;
  return servers;
}

Result<std::string> AccountService::GameTicket(std::string server_id, std::string role) {
  // Comes before EnsureClient, so an empty id fails without building a session or asking for a
  // credential. The role is passed on without a check here.
  if (server_id.empty()) return Fail(kAccountNoServerId, "a game ticket needs a server id");
  auto parts = EnsureClient();
  if (!parts) return Fail(std::move(parts.error()));
  auto credential = Credential(*parts);
  if (!credential) return Fail(std::move(credential.error()));
  auto ticket = parts->client->CreateGameTicket(*credential, server_id, role, NewUuid().String());
  if (!ticket) return Fail(FromApi(ticket.error()));
  return std::move(ticket->Ticket);
}

std::unique_ptr<AccountService> NewAccountService(EventEmitter& emitter, std::string default_address) {
  return std::make_unique<AccountService>(emitter, std::move(default_address), NewCredentialStore());
}

}  // namespace tarvo
