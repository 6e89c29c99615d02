// SecretServiceCredentialStore: values kept in the desktop's Secret
// Service (libsecret, default collection), so a login outlives the
// process and a reboot.
//
// Each key is one item with the attributes target = "tarvo:" + key and
// user = "tarvo". The checks below run before the service is asked, and
// match the limits of the other platforms' stores, so the fallback of
// FallbackCredentialStore behaves the same everywhere: a key must hold a
// non-white-space character and at most 300 code points; a value must
// hold a non-white-space character and at most 1280 UTF-16 units
// (2560 bytes). Invalid UTF-8 in a value is stored as U+FFFD.
//
// A missing D-Bus session or Secret Service is kCredentialUnavailable.
#pragma once

#include <string>
#include <string_view>

#include "account/credential_store.h"

namespace tarvo {

inline constexpr std::string_view kCredentialTargetPrefix = "tarvo:";
inline constexpr std::string_view kCredentialUserName = "tarvo";
inline constexpr std::size_t kMaxCredentialKeyRunes = 300;
inline constexpr std::size_t kMaxCredentialValueBytes = 2560;  // as UTF-16

// The item's target attribute, or kCredentialInvalidKey.
Result<std::string> CredentialTargetName(std::string_view key);

// The value checks of Store (blank, too large), without the service.
Status CheckCredentialValue(std::string_view value);

class SecretServiceCredentialStore final : public CredentialStore {
 public:
  Status Delete(std::string_view key) override;
  Result<std::string> Load(std::string_view key) override;
  bool Persistent() const override { return true; }  // never probes the service
  Status Store(std::string_view key, std::string_view value) override;
};

}  // namespace tarvo
