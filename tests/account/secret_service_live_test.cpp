// The credential store against a real Secret Service (gnome-keyring in a
// private D-Bus session, see with-secret-service.sh). The two suites run
// in two processes one after the other: what the first stores, the next
// loads, as a login outlives a restart of the station.
#include <gtest/gtest.h>

#include <string>

#include "account/credential_store.h"
#include "account/device_login.h"
#include "account/secret_service_store.h"
#include "fake_service_fixture.h"

namespace tarvo {
namespace {

constexpr std::string_view kKeptKey = "device:tarvo-live@https://accounts.example";
// Characters beyond U+FFFF and blanks at both ends travel unchanged.
const std::string kKeptValue = " rt-\xF0\x9F\x98\x80-kept ";

TEST(SecretServiceFirstProcess, StoreLoadReplaceDelete) {
  SecretServiceCredentialStore s;
  EXPECT_EQ(*s.Load("device:never-stored"), "");
  ASSERT_TRUE(s.Delete("device:never-stored"));
  ASSERT_TRUE(s.Store("device:a", "v1"));
  ASSERT_TRUE(s.Store("device:a", "v2"));
  EXPECT_EQ(*s.Load("device:a"), "v2");
  ASSERT_TRUE(s.Store(" device:a ", "padded key"));  // a different item
  EXPECT_EQ(*s.Load("device:a"), "v2");
  std::string largest;
  for (int i = 0; i < 640; ++i) largest += "\xF0\x9F\x98\x80";
  ASSERT_TRUE(s.Store("device:big", largest));
  EXPECT_EQ(*s.Load("device:big"), largest);
  ASSERT_TRUE(s.Delete("device:a"));
  EXPECT_EQ(*s.Load("device:a"), "");
  EXPECT_EQ(*s.Load(" device:a "), "padded key");
  // A refused value leaves the stored one alone.
  EXPECT_EQ(s.Store(" device:a ", "  ").error().code, kCredentialBlankValue);
  EXPECT_EQ(*s.Load(" device:a "), "padded key");
}

TEST(SecretServiceFirstProcess, FallbackStaysOnTheServiceAndKeepsALogin) {
  auto store = NewCredentialStore();
  ASSERT_TRUE(store->Store(std::string(kKeptKey), "first"));
  ASSERT_TRUE(store->Store(std::string(kKeptKey), kKeptValue));
  EXPECT_EQ(*store->Load(std::string(kKeptKey)), kKeptValue);
  EXPECT_TRUE(store->Persistent());  // no switch: the service answered every call
}

TEST(SecretServiceFirstProcess, DeviceLoginSurvivesRestart) {
  testing_support::PlainHttpScope plain(std::string("true"));
  fake::FakeAccountService fake;
  ASSERT_TRUE(fake.Start(0));
  auto store = NewCredentialStore();
  auto login = NewDeviceLoginSession(fake.BaseUrl(), "tarvo-live", store);
  ASSERT_TRUE(login);
  auto auth = (*login)->Start("tarvo-live", "play");
  ASSERT_TRUE(auth);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE((*login)->Poll(auth->DeviceCode));
  EXPECT_TRUE(*(*login)->HasStoredSession());
  EXPECT_TRUE((*login)->SessionSurvivesRestart());
  // The login is in the Secret Service itself, not in memory.
  SecretServiceCredentialStore direct;
  EXPECT_TRUE(direct.Load((*login)->StoreKey())->starts_with("rt-"));
  ASSERT_TRUE((*login)->Logout());
  EXPECT_EQ(*direct.Load((*login)->StoreKey()), "");
  login->reset();
}

TEST(SecretServiceNextProcess, LoadsWhatTheFirstProcessStored) {
  auto store = NewCredentialStore();
  EXPECT_EQ(*store->Load(std::string(kKeptKey)), kKeptValue);
  EXPECT_TRUE(store->Persistent());
  ASSERT_TRUE(store->Delete(std::string(kKeptKey)));
  EXPECT_EQ(*store->Load(std::string(kKeptKey)), "");
  SecretServiceCredentialStore direct;
  EXPECT_EQ(*direct.Load(std::string(kKeptKey)), "");
}

}  // namespace
}  // namespace tarvo
