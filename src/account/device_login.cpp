// Device-code login with the refresh credential in the credential store.
#include "account/device_login.h"

#include <algorithm>

#include "account/address.h"
#include "account/exchange.h"
#include "account/service_api.h"
#include "base/text.h"
#include "base/thread_annotations.h"

namespace tarvo {

using account_detail::Execute;
using account_detail::JsonRequest;

namespace {

bool IsOneOf(std::string_view code, std::string_view a, std::string_view b) { return code == a || code == b; }

// Lifetimes beyond a year are held as a year: a steady-clock time point
// cannot hold the largest counts.
std::chrono::seconds ClampLifetime(int64_t seconds) {
  constexpr int64_t kYear = 366LL * 24 * 3600;
  return std::chrono::seconds(std::clamp<int64_t>(seconds, -kYear, kYear));
}

}  // namespace

Result<std::unique_ptr<DeviceLoginSession>> NewDeviceLoginSession(std::string_view base_url, std::string_view client_id,
                                                                  std::shared_ptr<CredentialStore> store,
                                                                  DeviceLoginOptions options) {
  auto base = NormalizeBaseUrl(base_url);
  if (!base) return Fail(std::move(base.error()));
  if (TrimSpace(client_id).empty()) return Fail(kPrecondition, "a client identifier is needed for the device login");
  std::string key = "device:" + std::string(client_id) + "@" + *base;
  return std::make_unique<DeviceLoginSession>(std::move(*base), std::move(key), std::move(store), std::move(options));
}

DeviceLoginSession::DeviceLoginSession(std::string base, std::string store_key, std::shared_ptr<CredentialStore> store,
                                       DeviceLoginOptions options)
    : base_(std::move(base)),
      store_key_(std::move(store_key)),
      store_(std::move(store)),
      options_(std::move(options)),
      http_(options_.http) {}

std::chrono::steady_clock::time_point DeviceLoginSession::Now() const {
  return options_.now ? options_.now() : std::chrono::steady_clock::now();
}

template <typename Answer>
ApiResult<Answer> DeviceLoginSession::PostJSON(std::string_view path, const Json& body, BodySecret secret) const {
  auto req = JsonRequest(base_, path, DumpJson(body), {}, {},
                         secret == BodySecret::Yes ? Redirects::Refuse : Redirects::Follow);
  if (!req) return FailApi(std::move(req.error()));
  return Execute<Answer>(http_, *req);
}

ApiStatus DeviceLoginSession::StoreCredentials(const CredentialResponse& answer) {
  // A service that does not rotate refresh credentials answers without
  // one; the stored login then stays as it is.
  if (!answer.RefreshCredential.empty()) {
    if (auto s = store_->Store(store_key_, answer.RefreshCredential); !s) {
      return FailApi(NewClientError("the login could not be kept in the credential store", s.error()));
    }
  }
  access_ = answer.AccessCredential;
  expiry_ = Now() + ClampLifetime(answer.ExpiresIn);
  return {};
}

ApiResult<DeviceAuthorizationResponse> DeviceLoginSession::Start(std::string_view client_id,
                                                                 std::string_view scope) const {
  Json body = Json::object();
  body[std::string(api::kClientIdMember)] = std::string(client_id);
  body[std::string(api::kScopeMember)] = std::string(scope);
  return PostJSON<DeviceAuthorizationResponse>(api::kDeviceAuthorizationPath, body, BodySecret::No);
}

ApiResult<PollResult> DeviceLoginSession::Poll(std::string_view device_code) {
  const Json body = {{std::string(api::kDeviceCodeMember), std::string(device_code)}};
  auto answer = PostJSON<CredentialResponse>(api::kDeviceTokenPath, body, BodySecret::Yes);
  if (!answer) {
    const ApiError& e = answer.error();
    if (e.status == 400 && IsOneOf(e.code, api::kAuthorizationPending, api::kSlowDown)) return PollResult{};
    return FailApi(std::move(answer.error()));
  }
  MutexLock lock(mu_);
  if (auto s = StoreCredentials(*answer); !s) return FailApi(std::move(s.error()));
  return PollResult{answer->AccessCredential, true};
}

ApiStatus DeviceLoginSession::Accept(const CredentialResponse& answer) {
  MutexLock lock(mu_);
  return StoreCredentials(answer);
}

ApiResult<std::string> DeviceLoginSession::AccessCredential() {
  MutexLock lock(mu_);
  if (!access_.empty() && expiry_ > Now() + kAccessRefreshMargin) return access_;
  auto refresh = store_->Load(store_key_);
  if (!refresh) return FailApi(NewClientError("the credential store could not be read", refresh.error()));
  if (refresh->empty()) return FailApi(NewPreconditionError("not signed in to the account service"));
  const Json body = {{std::string(api::kRefreshCredentialMember), *refresh}};
  auto answer = PostJSON<CredentialResponse>(api::kRefreshPath, body, BodySecret::Yes);
  if (!answer) {
    ApiError e = std::move(answer.error());
    if (e.status == 400 && IsOneOf(e.code, api::kInvalidGrant, api::kExpiredToken)) {
      access_.clear();
      if (auto d = store_->Delete(store_key_); !d) e.cause = d.error();
    }
    return FailApi(std::move(e));
  }
  if (auto s = StoreCredentials(*answer); !s) return FailApi(std::move(s.error()));
  return answer->AccessCredential;
}

ApiStatus DeviceLoginSession::Logout() {
  MutexLock lock(mu_);
  access_.clear();
  expiry_ = {};
  if (auto d = store_->Delete(store_key_); !d) {
    return FailApi(NewClientError("the stored login could not be deleted", d.error()));
  }
  return {};
}

ApiResult<bool> DeviceLoginSession::HasStoredSession() const {
  auto v = store_->Load(store_key_);
  if (!v) return FailApi(NewClientError("the credential store could not be read", v.error()));
  return !v->empty();
}

}  // namespace tarvo
