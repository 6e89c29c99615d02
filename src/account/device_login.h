// DeviceLoginSession: signing in to the account service with a device
// code, and handing out a valid access credential afterwards.
//
// The refresh credential lives in the credential store under the key
// "device:" + client id + "@" + the normalised base address, so a login
// granted by one service is never sent to another. The access credential
// and its expiry live in memory only; it is handed out while its expiry
// lies more than 30 seconds ahead, and refreshed otherwise. Concurrent
// callers of AccessCredential share one refresh.
//
//   auto login = NewDeviceLoginSession(base, "tarvo-station", store);
//   auto auth = (*login)->Start("tarvo-station", "play");
//   // show auth->UserCode, open auth->VerificationUriComplete, then poll:
//   auto poll = (*login)->Poll(auth->DeviceCode);  // done after approval
//   auto access = (*login)->AccessCredential();
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "account/api_error.h"
#include "account/credential_store.h"
#include "account/http_client.h"
#include "account/records.h"
#include "base/error.h"
#include "base/thread_annotations.h"

namespace tarvo {

inline constexpr std::chrono::seconds kAccessRefreshMargin{30};

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

struct DeviceLoginOptions {
  HttpSettings http;
  SteadyNow now;  // the monotonic clock; steady_clock::now when empty
};

struct PollResult {
  std::string access_credential;  // empty unless done
  bool done = false;              // false with no error: not approved yet
};

class DeviceLoginSession {
 public:
  DeviceLoginSession(std::string base, std::string store_key, std::shared_ptr<CredentialStore> store,
                     DeviceLoginOptions options);

  const std::string& BaseURL() const { return base_; }
  const std::string& StoreKey() const { return store_key_; }

  // Asks for a device code; the session keeps nothing of the answer.
  ApiResult<DeviceAuthorizationResponse> Start(std::string_view client_id, std::string_view scope) const;
  // One poll; pacing by the answer's interval is the caller's task.
  ApiResult<PollResult> Poll(std::string_view device_code);
  // Stores credentials obtained elsewhere, as a granting poll does.
  ApiStatus Accept(const CredentialResponse& answer);
  ApiResult<std::string> AccessCredential();
  // Forgets the login here (not at the service). Fails when the stored
  // login could not be deleted; the cached credential is gone either way.
  ApiStatus Logout();
  ApiResult<bool> HasStoredSession() const;
  bool SessionSurvivesRestart() const { return store_->Persistent(); }

 private:
  enum class BodySecret { No, Yes };
  // One POST of a JSON object of text members, without credential or
  // request key. Requests whose body holds a secret follow no redirect.
  template <typename Answer>
  ApiResult<Answer> PostJSON(std::string_view path, const Json& body, BodySecret secret) const;
  // The caller holds mu_.
  ApiStatus StoreCredentials(const CredentialResponse& answer) REQUIRES(mu_);
  std::chrono::steady_clock::time_point Now() const;

  const std::string base_;
  const std::string store_key_;
  std::shared_ptr<CredentialStore> store_;
  DeviceLoginOptions options_;
  HttpClient http_;

  Mutex mu_;
  std::string access_ GUARDED_BY(mu_);
  std::chrono::steady_clock::time_point expiry_ GUARDED_BY(mu_){};
};

// Fails with the base-address error of NormalizeBaseUrl, or kPrecondition
// when the client id is empty or blank.
Result<std::unique_ptr<DeviceLoginSession>> NewDeviceLoginSession(std::string_view base_url, std::string_view client_id,
                                                                  std::shared_ptr<CredentialStore> store,
                                                                  DeviceLoginOptions options = {});

}  // namespace tarvo
