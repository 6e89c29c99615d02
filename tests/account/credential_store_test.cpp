#include "account/credential_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "account/secret_service_store.h"
#include "support/env_scope.h"

namespace tarvo {
namespace {

// A system store that keeps values in a map and fails as scripted.
class ScriptedSystemStore final : public CredentialStore {
 public:
  struct Shared {
    std::mutex mu;
    std::map<std::string, std::string> values;
    int calls = 0;
    int fail_from_call = -1;  // 0-based call number from which every call fails; -1 never
    std::string fail_code = std::string(kCredentialRead);
    std::string delete_fail_code;  // when set, every Delete fails with it
  };
  explicit ScriptedSystemStore(std::shared_ptr<Shared> s) : s_(std::move(s)) {}

  Status Delete(std::string_view key) override {
    std::lock_guard lock(s_->mu);
    if (auto f = Failing(); !f) return f;
    if (!s_->delete_fail_code.empty()) return Fail(s_->delete_fail_code, "delete refused");
    s_->values.erase(std::string(key));
    return {};
  }
  Result<std::string> Load(std::string_view key) override {
    std::lock_guard lock(s_->mu);
    if (auto f = Failing(); !f) return Fail(std::move(f.error()));
    auto it = s_->values.find(std::string(key));
    return it == s_->values.end() ? std::string() : it->second;
  }
  bool Persistent() const override { return true; }
  Status Store(std::string_view key, std::string_view value) override {
    std::lock_guard lock(s_->mu);
    if (auto f = Failing(); !f) return f;
    // The same checks as the Secret Service store.
    if (auto t = CredentialTargetName(key); !t) return Fail(std::move(t.error()));
    if (auto v = CheckCredentialValue(value); !v) return v;
    s_->values[std::string(key)] = std::string(value);
    return {};
  }

 private:
  Status Failing() {
    const int n = s_->calls++;
    if (s_->fail_from_call >= 0 && n >= s_->fail_from_call) return Fail(s_->fail_code, "system store failed");
    return {};
  }
  std::shared_ptr<Shared> s_;
};

struct FallbackFixture : ::testing::Test {
  std::shared_ptr<ScriptedSystemStore::Shared> system = std::make_shared<ScriptedSystemStore::Shared>();
  FallbackCredentialStore store{std::make_unique<ScriptedSystemStore>(system)};
};

TEST(MemoryCredentialStore, Contract) {
  MemoryCredentialStore m;
  EXPECT_EQ(*m.Load("none"), "");
  ASSERT_TRUE(m.Store("k", "v1"));
  ASSERT_TRUE(m.Store("k", "v2"));
  EXPECT_EQ(*m.Load("k"), "v2");
  ASSERT_TRUE(m.Store(" ", ""));  // every key and value is taken
  ASSERT_TRUE(m.Delete("k"));
  ASSERT_TRUE(m.Delete("k"));
  EXPECT_EQ(*m.Load("k"), "");
  EXPECT_FALSE(m.Persistent());
}

TEST_F(FallbackFixture, ServesFromTheSystemStoreWhileItWorks) {
  EXPECT_TRUE(store.Persistent());
  EXPECT_EQ(*store.Load("k"), "");
  ASSERT_TRUE(store.Store("k", "v"));
  EXPECT_EQ(system->values.at("k"), "v");
  EXPECT_EQ(*store.Load("k"), "v");
  ASSERT_TRUE(store.Delete("k"));
  ASSERT_TRUE(store.Delete("k"));
  EXPECT_TRUE(system->values.empty());
  EXPECT_TRUE(store.Persistent());
}

TEST_F(FallbackFixture, RefusedValueSwitchesToMemoryForGood) {
  ASSERT_TRUE(store.Store("k", "old"));
  const std::string too_large(1281, 'x');
  ASSERT_TRUE(store.Store("k", too_large));  // refused by the system store, no error here
  EXPECT_FALSE(store.Persistent());
  EXPECT_EQ(*store.Load("k"), too_large);
  EXPECT_EQ(system->values.at("k"), "old");  // nothing copied or replaced there
  ASSERT_TRUE(store.Store("k2", "v"));
  EXPECT_EQ(system->values.count("k2"), 0u);
  EXPECT_FALSE(store.Persistent());
}

TEST_F(FallbackFixture, BlankValueSwitchesAndTheSystemKeepsTheOldOne) {
  ASSERT_TRUE(store.Store("k", "old"));
  ASSERT_TRUE(store.Store("k", "   "));
  EXPECT_FALSE(store.Persistent());
  EXPECT_EQ(*store.Load("k"), "   ");
  EXPECT_EQ(system->values.at("k"), "old");
}

TEST_F(FallbackFixture, FailedLoadReadsEmptyAndSwitches) {
  system->values["k"] = "kept";
  system->fail_from_call = 0;
  EXPECT_EQ(*store.Load("k"), "");
  EXPECT_FALSE(store.Persistent());
  ASSERT_TRUE(store.Store("k", "new"));
  EXPECT_EQ(*store.Load("k"), "new");
}

TEST_F(FallbackFixture, DeleteThatLeavesTheSystemValueIsReported) {
  system->values["k"] = "kept";
  system->delete_fail_code = std::string(kCredentialDelete);
  auto d = store.Delete("k");
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().code, kCredentialNotForgotten);
  EXPECT_FALSE(store.Persistent());
  // After the switch the system store is still asked on Delete.
  system->delete_fail_code.clear();
  ASSERT_TRUE(store.Delete("k"));
  EXPECT_TRUE(system->values.empty());
}

TEST_F(FallbackFixture, DeleteOfAnUnreachableStoreOrRefusedKeyIsNoError) {
  system->delete_fail_code = std::string(kCredentialUnavailable);
  EXPECT_TRUE(store.Delete("k"));
  system->delete_fail_code = std::string(kCredentialInvalidKey);
  EXPECT_TRUE(store.Delete(" "));
  EXPECT_FALSE(store.Persistent());
}

TEST_F(FallbackFixture, DeleteOfAStoreThatWentAwayIsReported) {
  // It served this process before, so it may still hold the login.
  ASSERT_TRUE(store.Store("k", "v"));
  system->delete_fail_code = std::string(kCredentialUnavailable);
  auto d = store.Delete("k");
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().code, kCredentialNotForgotten);
  EXPECT_FALSE(store.Persistent());
}

TEST_F(FallbackFixture, ConcurrentStoresSwitchOnceAndKeepBothValues) {
  system->fail_from_call = 0;
  std::jthread a([&] { EXPECT_TRUE(store.Store("a", "1")); });
  std::jthread b([&] { EXPECT_TRUE(store.Store("b", "2")); });
  a.join();
  b.join();
  EXPECT_EQ(system->calls, 1);  // the second call found the switch done
  EXPECT_EQ(*store.Load("a"), "1");
  EXPECT_EQ(*store.Load("b"), "2");
  EXPECT_FALSE(store.Persistent());
}

TEST(SecretServiceChecks, KeyAndValueLimits) {
  EXPECT_EQ(*CredentialTargetName(" device:x "), "tarvo: device:x ");
  EXPECT_TRUE(CredentialTargetName(std::string(300, 'k')));
  std::string astral_key;
  for (int i = 0; i < 300; ++i) astral_key += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(CredentialTargetName(astral_key));  // code points, not bytes
  EXPECT_EQ(CredentialTargetName(std::string(301, 'k')).error().code, kCredentialInvalidKey);
  EXPECT_EQ(CredentialTargetName(" \t\xC2\xA0").error().code, kCredentialInvalidKey);
  EXPECT_EQ(CredentialTargetName("").error().code, kCredentialInvalidKey);

  EXPECT_TRUE(CheckCredentialValue(std::string(1280, 'v')));
  EXPECT_EQ(CheckCredentialValue(std::string(1281, 'v')).error().code, kCredentialTooLarge);
  std::string astral;
  for (int i = 0; i < 640; ++i) astral += "\xF0\x9F\x98\x80";
  EXPECT_TRUE(CheckCredentialValue(astral));
  EXPECT_EQ(CheckCredentialValue(astral + "\xF0\x9F\x98\x80").error().code, kCredentialTooLarge);
  EXPECT_EQ(CheckCredentialValue("").error().code, kCredentialBlankValue);
  EXPECT_EQ(CheckCredentialValue(" \n\xE3\x80\x80").error().code, kCredentialBlankValue);
  EXPECT_TRUE(CheckCredentialValue("  padded  "));
}

// A session bus address that leads nowhere: the store behaves as on a
// machine without a Secret Service. (ctest sets the same for the whole
// program, so no test here ever reaches a real keyring.)
testing_support::EnvScope NoSessionBus() {
  return testing_support::EnvScope("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tarvo-no-bus");
}

TEST(NewCredentialStore, WithoutSecretServiceFallsBackToMemory) {
  auto no_bus = NoSessionBus();
  auto store = NewCredentialStore();
  EXPECT_TRUE(store->Persistent());  // nothing probed yet
  EXPECT_EQ(*store->Load("device:x@https://a.example"), "");
  EXPECT_FALSE(store->Persistent());
  ASSERT_TRUE(store->Store("device:x@https://a.example", "refresh"));
  EXPECT_EQ(*store->Load("device:x@https://a.example"), "refresh");
  EXPECT_TRUE(store->Delete("device:x@https://a.example"));  // unreachable store: nothing to forget there
  EXPECT_EQ(*store->Load("device:x@https://a.example"), "");
}

TEST(SecretServiceStore, ChecksRunBeforeTheServiceIsAsked) {
  auto no_bus = NoSessionBus();
  SecretServiceCredentialStore s;
  EXPECT_TRUE(s.Persistent());
  EXPECT_EQ(s.Store(" ", "v").error().code, kCredentialInvalidKey);
  EXPECT_EQ(s.Store("k", " ").error().code, kCredentialBlankValue);
  EXPECT_EQ(s.Store("k", std::string(1281, 'v')).error().code, kCredentialTooLarge);
  EXPECT_EQ(s.Load(std::string(301, 'k')).error().code, kCredentialInvalidKey);
  EXPECT_EQ(s.Delete("").error().code, kCredentialInvalidKey);
  EXPECT_EQ(s.Load(std::string("a\0b", 3)).error().code, kCredentialRead);
  EXPECT_EQ(s.Store(std::string("a\0b", 3), "v").error().code, kCredentialWrite);
  EXPECT_EQ(s.Delete(std::string("a\0b", 3)).error().code, kCredentialDelete);
  EXPECT_EQ(s.Load("device:x").error().code, kCredentialUnavailable);
}

}  // namespace
}  // namespace tarvo
