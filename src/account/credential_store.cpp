// Memory and fallback credential stores.
#include "account/credential_store.h"

#include "account/secret_service_store.h"
#include "base/thread_annotations.h"

namespace tarvo {

Status MemoryCredentialStore::Delete(std::string_view key) {
  WriterLock lock(mu_);
  values_.erase(std::string(key));
  return {};
}

Result<std::string> MemoryCredentialStore::Load(std::string_view key) {
  ReaderLock lock(mu_);
  auto it = values_.find(std::string(key));
  return it == values_.end() ? std::string() : it->second;
}

Status MemoryCredentialStore::Store(std::string_view key, std::string_view value) {
  WriterLock lock(mu_);
  values_[std::string(key)] = std::string(value);
  return {};
}

FallbackCredentialStore::FallbackCredentialStore(std::unique_ptr<CredentialStore> system)
    : system_(std::move(system)) {}

template <typename Op>
auto FallbackCredentialStore::Serve(Op op) {
  if (!switched_) {
    auto r = op(*system_);
    if (r) {
      system_served_ = true;
      return r;
    }
    switched_ = true;
  }
  return op(memory_);
}

Result<std::string> FallbackCredentialStore::Load(std::string_view key) {
  MutexLock lock(mu_);
  return Serve([&](CredentialStore& s) { return s.Load(key); });
}

Status FallbackCredentialStore::Store(std::string_view key, std::string_view value) {
  MutexLock lock(mu_);
  return Serve([&](CredentialStore& s) { return s.Store(key, value); });
}

Status FallbackCredentialStore::Delete(std::string_view key) {
  MutexLock lock(mu_);
  // The system store is asked also after the switch: a login it kept from
  // an earlier process must not come back after a sign-out.
  Status system = system_->Delete(key);
  if (system) system_served_ = true;
  if (!switched_ && system) return system;
  switched_ = true;
  if (auto forgotten = memory_.Delete(key); !forgotten) return forgotten;
  if (system) return system;
  // A key the system store refuses can never have been stored there. A
  // store that has never been reachable in this process (no Secret
  // Service on this machine) holds nothing this process could remove;
  // one that served before and is gone now may still hold the login.
  const std::string& code = system.error().code;
  if (code == kCredentialInvalidKey || (code == kCredentialUnavailable && !system_served_)) return {};
  return Fail(kCredentialNotForgotten,
              "the system credential store did not delete the value: " + system.error().message);
}

bool FallbackCredentialStore::Persistent() const {
  MutexLock lock(mu_);
  return !switched_ && system_->Persistent();
}

std::shared_ptr<CredentialStore> NewCredentialStore() {
  return std::make_shared<FallbackCredentialStore>(std::make_unique<SecretServiceCredentialStore>());
}

}  // namespace tarvo
