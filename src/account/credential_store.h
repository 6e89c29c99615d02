// Credential stores: short secret texts under text keys.
//
// The store that NewCredentialStore makes serves from the system store
// (Secret Service) until that store fails once, then from memory for the
// rest of the process; it tells which through Persistent(). A key without
// a value loads as the empty text with no error.
//
//   std::shared_ptr<CredentialStore> store = NewCredentialStore();
//   if (auto s = store->Store("device:abc@https://accounts.example", token); !s) ...;
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "base/thread_annotations.h"

namespace tarvo {

// Errors of the system store. The fallback absorbs them, except as
// told at FallbackCredentialStore::Delete.
inline constexpr std::string_view kCredentialInvalidKey = "credentials.invalid_key";
inline constexpr std::string_view kCredentialBlankValue = "credentials.blank_value";
inline constexpr std::string_view kCredentialTooLarge = "credentials.too_large";
inline constexpr std::string_view kCredentialRead = "credentials.read";
inline constexpr std::string_view kCredentialWrite = "credentials.write";
inline constexpr std::string_view kCredentialDelete = "credentials.delete";
inline constexpr std::string_view kCredentialUnavailable = "credentials.unavailable";

// What the system store may still hold after a failed delete; the
// fallback reports it so a sign-out is never claimed while the login
// would come back in the next process.
inline constexpr std::string_view kCredentialNotForgotten = "credentials.not_forgotten";

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Status Delete(std::string_view key) = 0;
  virtual Result<std::string> Load(std::string_view key) = 0;
  virtual bool Persistent() const = 0;
  virtual Status Store(std::string_view key, std::string_view value) = 0;
};

// Values in this process only; accepts every key and value, never fails.
class MemoryCredentialStore final : public CredentialStore {
 public:
  Status Delete(std::string_view key) override;
  Result<std::string> Load(std::string_view key) override;
  bool Persistent() const override { return false; }
  Status Store(std::string_view key, std::string_view value) override;

 private:
  mutable SharedMutex mu_;
  std::unordered_map<std::string, std::string> values_ GUARDED_BY(mu_);
};

// Serves from `system` until its first error (any cause, a refused key or
// value too), then from its own memory store for good. Nothing is copied
// between the two. Load and Store never fail. Delete still asks the
// system store after the switch, and fails (kCredentialNotForgotten) when
// the system store may still hold the value (it refused the delete, or it
// served earlier in this process and is unreachable now): the caller must
// not report a sign-out as done then.
class FallbackCredentialStore final : public CredentialStore {
 public:
  explicit FallbackCredentialStore(std::unique_ptr<CredentialStore> system);

  Status Delete(std::string_view key) override;
  Result<std::string> Load(std::string_view key) override;
  bool Persistent() const override;
  Status Store(std::string_view key, std::string_view value) override;

 private:
  // Runs `op` on the system store until its first error, from then on on
  // the memory store. Called with mu_ held.
  template <typename Op>
  auto Serve(Op op) REQUIRES(mu_);

  mutable Mutex mu_;
  std::unique_ptr<CredentialStore> system_ PT_GUARDED_BY(mu_);
  MemoryCredentialStore memory_ GUARDED_BY(mu_);
  bool switched_ GUARDED_BY(mu_) = false;
  bool system_served_ GUARDED_BY(mu_) = false;  // the system store answered once without error
};

// A FallbackCredentialStore over the Secret Service. Touches nothing yet.
std::shared_ptr<CredentialStore> NewCredentialStore();

}  // namespace tarvo
