// Credential store on the Secret Service (libsecret).
#include "account/secret_service_store.h"

#include <libsecret/secret.h>

#include <cstring>
#include <memory>

#include "base/text.h"
#include "base/utf8.h"

namespace tarvo {
namespace {

// The schema is built once, on the first call, and lives until the program ends, so the pointer
// may be handed to libsecret freely.
const SecretSchema* Schema() {
  static const SecretSchema schema = [] {
    // Zero-filling matters: the first attribute without a name marks the end of the list.
    SecretSchema s{};
    s.name = "tarvo.Credential";
    // With these flags libsecret also matches the schema name in searches, so renaming the schema
    // would hide items stored earlier.
    s.flags = SECRET_SCHEMA_NONE;
    s.attributes[0] = {"target", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"user", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

struct HashTableDeleter {
  void operator()(GHashTable* t) const { g_hash_table_unref(t); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

Attributes MakeAttributes(const std::string& target) {
  // The table frees its keys and values with g_free, so both must be g_strdup copies and never
  // literals.
  GHashTable* t = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  // The copy ends at the first NUL. Callers check AttributeSafe beforehand, since "a\0b" would
  // otherwise name the item of "a".
  g_hash_table_insert(t, g_strdup("target"), g_strdup(target.c_str()));
  g_hash_table_insert(t, g_strdup("user"), g_strdup(std::string(kCredentialUserName).c_str()));
  return Attributes(t);
}

// Text with every invalid UTF-8 byte written as U+FFFD.
std::string Sanitised(std::string_view s) {
  std::string out;
  // A starting size only: an invalid byte grows to the three bytes of U+FFFD.
  out.reserve(s.size());
  for (Utf8Iterator it(s); !it.Done();) AppendRune(out, it.Next().rune);
  return out;
}

// Code points above U+FFFF need a surrogate pair, so "a" plus one emoji counts 3. An invalid byte
// counts 1, the same as the U+FFFD that Sanitised puts in its place.
std::size_t Utf16Units(std::string_view s) {
  std::size_t units = 0;
  for (Utf8Iterator it(s); !it.Done();) units += it.Next().rune > 0xFFFF ? 2 : 1;
  return units;
}

// These errors mean that the bus or the service is absent or could not be started. Others, and a
// null error, keep the code of the operation.
bool IsUnreachable(const GError* e) {
  return e != nullptr && (g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                          g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
                          g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NO_SERVER) ||
                          g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_EXEC_FAILED) ||
                          g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_CHILD_EXITED) ||
                          g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_FAILED));
}

// Turns a GError into an Error of the operation's code, freeing it.
std::unexpected<Error> FromGError(GError* e, std::string_view op_code, std::string_view what) {
  const std::string_view code = IsUnreachable(e) ? kCredentialUnavailable : op_code;
  // The message is copied before the error is freed below. A null error is allowed and reads
  // "unknown failure".
  std::string message = std::string(what) + ": " + (e != nullptr ? e->message : "unknown failure");
  if (e != nullptr) g_error_free(e);
  return Fail(code, message);
}

// The session bus and the service proxy; failure means no Secret Service.
Status Reach() {
  GError* e = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e);
  if (service == nullptr) {
    std::string message = std::string("Secret Service unavailable: ") + (e != nullptr ? e->message : "no service");
    if (e != nullptr) g_error_free(e);
    return Fail(kCredentialUnavailable, message);
  }
  // Only the fact that a proxy could be had matters, so our reference is dropped at once.
  g_object_unref(service);
  return {};
}

// A key with a NUL or invalid UTF-8 cannot be an attribute of the item.
bool AttributeSafe(std::string_view key) { return key.find('\0') == std::string_view::npos && IsValidUtf8(key); }

}  // namespace

Result<std::string> CredentialTargetName(std::string_view key) {
  // The limit counts code points, not bytes: 300 two-byte letters pass. Trimming serves the test
  // alone, and surrounding spaces stay part of the name.
  if (TrimSpace(key).empty() || RuneCount(key) > kMaxCredentialKeyRunes) {
    return Fail(kCredentialInvalidKey, "credential key must hold a visible character and at most 300 characters");
  }
  return std::string(kCredentialTargetPrefix) + std::string(key);
}

Status CheckCredentialValue(std::string_view value) {
  if (TrimSpace(value).empty()) return Fail(kCredentialBlankValue, "credential value is blank");
  // 1280 units make 2560 bytes and pass; 1281 make 2562 and fail.
  if (Utf16Units(value) * 2 > kMaxCredentialValueBytes) {
    return Fail(kCredentialTooLarge, "credential value exceeds 2560 bytes in UTF-16");
  }
  return {};
}

Result<std::string> SecretServiceCredentialStore::Load(std::string_view key) {
  auto target = CredentialTargetName(key);
  if (!target) return Fail(std::move(target.error()));
  if (!AttributeSafe(key)) return Fail(kCredentialRead, "credential key cannot name a Secret Service item");
  if (auto s = Reach(); !s) return Fail(std::move(s.error()));
  GError* e = nullptr;
  Attributes attrs = MakeAttributes(*target);
  SecretValue* value = secret_password_lookupv_binary_sync(Schema(), attrs.get(), nullptr, &e);
  // The error is tested before the value, because a null value without an error means that no such
  // item exists.
  if (e != nullptr) {
    if (value != nullptr) secret_value_unref(value);
    return FromGError(e, kCredentialRead, "reading the credential failed");
  }
  // A missing item is a success with an empty string. Store refuses blank values, so the two
  // cannot be confused for items it wrote.
  if (value == nullptr) return std::string();
  gsize length = 0;
  const gchar* data = secret_value_get(value, &length);
  // data belongs to value, so the text must be copied before the unref below.
  std::string text = data != nullptr ? Sanitised(std::string_view(data, length)) : std::string();
  secret_value_unref(value);
  return text;
}

Status SecretServiceCredentialStore::Store(std::string_view key, std::string_view value) {
  auto target = CredentialTargetName(key);
  if (!target) return Fail(std::move(target.error()));
  if (auto s = CheckCredentialValue(value); !s) return s;
  if (!AttributeSafe(key)) return Fail(kCredentialWrite, "credential key cannot name a Secret Service item");
  if (auto s = Reach(); !s) return s;
  std::string text = Sanitised(value);
  SecretValue* secret = secret_value_new(text.data(), static_cast<gssize>(text.size()), "text/plain");
  // secret_value_new made its own copy, so the local one can be wiped before the service call.
  explicit_bzero(text.data(), text.size());
  GError* e = nullptr;
  Attributes attrs = MakeAttributes(*target);
  // Storing under the same attributes updates the existing item, so a key keeps a single value.
  // The target also serves as the item's label.
  const gboolean ok = secret_password_storev_binary_sync(Schema(), attrs.get(), SECRET_COLLECTION_DEFAULT,
                                                         target->c_str(), secret, nullptr, &e);
  // Released before the result is examined, so the failure path frees it too.
  secret_value_unref(secret);
  if (!ok || e != nullptr) return FromGError(e, kCredentialWrite, "writing the credential failed");
  return {};
}

// Works without a prior Load: deleting an absent key succeeds, so the call can be repeated.
Status SecretServiceCredentialStore::Delete(std::string_view key) {
  auto target = CredentialTargetName(key);
  if (!target) return Fail(std::move(target.error()));
  if (!AttributeSafe(key)) return Fail(kCredentialDelete, "credential key cannot name a Secret Service item");
  if (auto s = Reach(); !s) return s;
  GError* e = nullptr;
  Attributes attrs = MakeAttributes(*target);
  (void)secret_password_clearv_sync(Schema(), attrs.get(), nullptr, &e);
  // FALSE without an error: there was nothing to delete.
  if (e != nullptr) return FromGError(e, kCredentialDelete, "deleting the credential failed");
  return {};
}

}  // namespace tarvo
