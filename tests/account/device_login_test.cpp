#include "account/device_login.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "account/address.h"
#include "account/backend_client.h"
#include "account/service_api.h"
#include "fake_service_fixture.h"

namespace tarvo {
namespace {

using fake::ScriptedAnswer;
using testing_support::FakeServiceTest;
using testing_support::ShortDeadline;
using namespace std::chrono_literals;

constexpr std::string_view kClient = "tarvo-station";

ScriptedAnswer Answer(int status, std::string body) {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  return a;
}

ScriptedAnswer Refusal(int status, std::string_view code) {
  return Answer(status, R"({"code":")" + std::string(code) + R"(","message":"refused"})");
}

ScriptedAnswer Grant(std::string access, std::string refresh, int64_t expires_in) {
  CredentialResponse c;
  c.AccessCredential = std::move(access);
  c.RefreshCredential = std::move(refresh);
  c.CredentialType = "Bearer";
  c.ExpiresIn = expires_in;
  return Answer(200, EncodeJsonText(c));
}

// A memory store whose operations can be made to fail.
class FlakyStore final : public CredentialStore {
 public:
  std::atomic<bool> fail_load{false}, fail_store{false}, fail_delete{false};
  Status Delete(std::string_view key) override {
    if (fail_delete) return Fail("test.delete", "delete failed");
    return memory_.Delete(key);
  }
  Result<std::string> Load(std::string_view key) override {
    if (fail_load) return Fail("test.load", "load failed");
    return memory_.Load(key);
  }
  bool Persistent() const override { return true; }
  Status Store(std::string_view key, std::string_view value) override {
    if (fail_store) return Fail("test.store", "store failed");
    return memory_.Store(key, value);
  }

 private:
  MemoryCredentialStore memory_;
};

struct DeviceLoginTest : FakeServiceTest {
  std::shared_ptr<FlakyStore> store = std::make_shared<FlakyStore>();
  std::atomic<int64_t> now_ms{1'000'000};
  std::unique_ptr<DeviceLoginSession> login;

  void SetUp() override {
    FakeServiceTest::SetUp();
    login = Make(Base());
  }
  void TearDown() override {
    login.reset();
    FakeServiceTest::TearDown();
  }
  std::unique_ptr<DeviceLoginSession> Make(const std::string& base, HttpSettings http = {}) {
    DeviceLoginOptions o;
    o.http = http;
    o.now = [this] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(now_ms.load())); };
    auto l = NewDeviceLoginSession(base, kClient, store, o);
    EXPECT_TRUE(l) << l.error().message;
    return l ? std::move(*l) : nullptr;
  }
  void Advance(std::chrono::milliseconds d) { now_ms += d.count(); }
  std::string Stored() { return *store->Load(login->StoreKey()); }
  // A login as a restarted process finds it: stored, nothing cached.
  void SeedStoredLogin(const std::string& refresh) {
    fake.AddRefreshCredential(refresh);
    ASSERT_TRUE(store->Store(login->StoreKey(), refresh));
  }
};

TEST(DeviceLoginCreation, ClientIdAndBaseAddress) {
  testing_support::PlainHttpScope off(std::nullopt);
  auto store = std::make_shared<MemoryCredentialStore>();
  for (std::string_view id : {"", "  ", "\t\n"}) {
    auto l = NewDeviceLoginSession("https://a.example", id, store);
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error().code, kPrecondition);
  }
  EXPECT_EQ(NewDeviceLoginSession("http://127.0.0.1", kClient, store).error().code, kUrlScheme);
  auto padded = NewDeviceLoginSession("https://a.example/", " id ", store);
  ASSERT_TRUE(padded);
  EXPECT_EQ((*padded)->BaseURL(), "https://a.example");
  // The key keeps the blanks, and names the service the login belongs to.
  EXPECT_EQ((*padded)->StoreKey(), "device: id @https://a.example");
}

TEST_F(DeviceLoginTest, PendingPendingGranted) {
  auto auth = login->Start(kClient, "play");
  ASSERT_TRUE(auth) << auth.error().message;
  EXPECT_FALSE(auth->DeviceCode.empty());
  EXPECT_FALSE(auth->UserCode.empty());
  EXPECT_EQ(auth->Interval, 1);
  const auto start = fake.Requests().back();
  EXPECT_EQ(start.body, R"({"clientId":"tarvo-station","scope":"play"})"
                        "\n");
  EXPECT_FALSE(start.HasHeader(api::kCredentialHeader));
  EXPECT_FALSE(start.HasHeader(api::kRequestKeyHeader));
  EXPECT_EQ(start.Header(api::kMediaTypeHeader), api::kJsonMediaType);

  for (int i = 0; i < 2; ++i) {
    auto p = login->Poll(auth->DeviceCode);
    ASSERT_TRUE(p) << p.error().message;
    EXPECT_FALSE(p->done);
    EXPECT_EQ(p->access_credential, "");
    EXPECT_FALSE(*login->HasStoredSession());
  }
  auto p = login->Poll(auth->DeviceCode);
  ASSERT_TRUE(p) << p.error().message;
  EXPECT_TRUE(p->done);
  EXPECT_FALSE(p->access_credential.empty());
  EXPECT_TRUE(Stored().starts_with("rt-"));
  EXPECT_TRUE(*login->HasStoredSession());
  EXPECT_EQ(fake.Requests().back().body, R"({"deviceCode":")" + auth->DeviceCode + "\"}\n");

  // The granted credential is served from memory and opens the account calls.
  auto access = login->AccessCredential();
  ASSERT_TRUE(access);
  EXPECT_EQ(*access, p->access_credential);
  EXPECT_EQ(fake.CountFor(api::kRefreshPath), 0u);
  auto client = NewBackendClient(Base());
  ASSERT_TRUE(client);
  auto servers = (*client)->ListServers(*access, NewUuid().String());
  ASSERT_TRUE(servers) << servers.error().message;
  EXPECT_EQ(servers->size(), 1u);
}

TEST_F(DeviceLoginTest, PollAnswers) {
  struct Case {
    ScriptedAnswer answer;
    bool error;
    int64_t status;
    std::string code;
  };
  const Case cases[] = {
      {Refusal(400, api::kAuthorizationPending), false, 0, ""},
      {Refusal(400, api::kSlowDown), false, 0, ""},
      {Refusal(400, "access_denied"), true, 400, "access_denied"},
      {Refusal(400, api::kExpiredToken), true, 400, std::string(api::kExpiredToken)},
      {Refusal(401, api::kAuthorizationPending), true, 401, std::string(api::kAuthorizationPending)},
      {Refusal(500, "internal"), true, 500, "internal"},
      {Answer(502, "Bad Gateway"), true, 502, "http_502"},
      {Answer(200, ""), true, 0, std::string(kClientFailure)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.body);
    fake.Script(api::kDeviceTokenPath, c.answer);
    auto p = login->Poll("dc-1");
    if (!c.error) {
      ASSERT_TRUE(p) << p.error().message;
      EXPECT_FALSE(p->done);
    } else {
      ASSERT_FALSE(p);
      EXPECT_EQ(p.error().status, c.status);
      EXPECT_EQ(p.error().code, c.code);
    }
    EXPECT_EQ(Stored(), "");  // nothing changes
  }
}

TEST_F(DeviceLoginTest, RefreshMarginOfThirtySeconds) {
  fake.Script(api::kDeviceTokenPath, Grant("at-1", "rt-1", 60));
  ASSERT_TRUE(login->Poll("dc")->done);
  fake.AddRefreshCredential("rt-1");
  Advance(29s);  // 31 s left: served from memory
  EXPECT_EQ(*login->AccessCredential(), "at-1");
  EXPECT_EQ(fake.CountFor(api::kRefreshPath), 0u);
  Advance(1s);  // exactly 30 s left: refreshed first
  auto fresh = login->AccessCredential();
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_NE(*fresh, "at-1");
  EXPECT_EQ(fake.CountFor(api::kRefreshPath), 1u);
  EXPECT_EQ(fake.Requests().back().body, R"({"refreshCredential":"rt-1"})"
                                         "\n");
  EXPECT_NE(Stored(), "rt-1");  // rotated
  EXPECT_FALSE(fake.Requests().back().HasHeader(api::kCredentialHeader));
}

TEST_F(DeviceLoginTest, ShortLifetimesAreNeverServedFromMemory) {
  for (const std::string lifetime : {"30", "0", "-5", "missing"}) {
    SCOPED_TRACE(lifetime);
    const std::string body =
        lifetime == "missing" ? R"({"accessCredential":"at","refreshCredential":"rt-s"})"
                              : R"({"accessCredential":"at","refreshCredential":"rt-s","expiresIn":)" + lifetime + "}";
    ASSERT_TRUE(login->Accept(*DecodeRecord<CredentialResponse>(body)));
    fake.AddRefreshCredential("rt-s");
    const std::size_t before = fake.CountFor(api::kRefreshPath);
    ASSERT_TRUE(login->AccessCredential());
    EXPECT_EQ(fake.CountFor(api::kRefreshPath), before + 1);
  }
}

TEST_F(DeviceLoginTest, RestartedProcessRefreshesOnceThenUsesMemory) {
  SeedStoredLogin("rt-seed");
  EXPECT_TRUE(*login->HasStoredSession());
  EXPECT_TRUE(login->SessionSurvivesRestart());
  auto first = login->AccessCredential();
  ASSERT_TRUE(first) << first.error().message;
  auto second = login->AccessCredential();
  ASSERT_TRUE(second);
  EXPECT_EQ(*first, *second);
  EXPECT_EQ(fake.CountFor(api::kRefreshPath), 1u);
}

TEST_F(DeviceLoginTest, ConcurrentCallersShareOneRefresh) {
  SeedStoredLogin("rt-seed");
  ScriptedAnswer slow = Grant("at-shared", "rt-next", 3600);
  slow.delay = 200ms;  // every caller arrives while the refresh is under way
  fake.Script(api::kRefreshPath, slow);
  std::vector<std::string> got(4);
  {
    std::vector<std::jthread> callers;
    for (std::size_t i = 0; i < got.size(); ++i) {
      callers.emplace_back([&, i] {
        auto a = login->AccessCredential();
        got[i] = a ? *a : "error: " + a.error().message;
      });
    }
  }
  for (const std::string& g : got) EXPECT_EQ(g, "at-shared");
  EXPECT_EQ(fake.CountFor(api::kRefreshPath), 1u);
}

TEST_F(DeviceLoginTest, RefusedRefreshDeletesTheLogin) {
  for (std::string_view code : {api::kInvalidGrant, api::kExpiredToken}) {
    SCOPED_TRACE(code);
    SeedStoredLogin("rt-seed");
    fake.Script(api::kRefreshPath, Refusal(400, code));
    auto a = login->AccessCredential();
    ASSERT_FALSE(a);
    EXPECT_EQ(a.error().status, 400);
    EXPECT_EQ(a.error().code, code);
    EXPECT_FALSE(a.error().Unwrap());
    EXPECT_FALSE(*login->HasStoredSession());
    const std::size_t sent = fake.Requests().size();
    auto again = login->AccessCredential();
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, kPrecondition);
    EXPECT_EQ(fake.Requests().size(), sent);  // no request without a login
  }
  // A failed deletion becomes the cause of the service's error.
  SeedStoredLogin("rt-seed");
  store->fail_delete = true;
  fake.Script(api::kRefreshPath, Refusal(400, api::kInvalidGrant));
  auto a = login->AccessCredential();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().code, api::kInvalidGrant);
  ASSERT_TRUE(a.error().Unwrap());
  EXPECT_EQ(a.error().Unwrap()->code, "test.delete");
}

TEST_F(DeviceLoginTest, OtherRefreshFailuresKeepTheLogin) {
  const ScriptedAnswer failures[] = {Refusal(500, "internal"), Refusal(400, "invalid_request"), Answer(200, "{")};
  SeedStoredLogin("rt-seed");
  for (const ScriptedAnswer& f : failures) {
    SCOPED_TRACE(f.body);
    fake.Script(api::kRefreshPath, f);
    EXPECT_FALSE(login->AccessCredential());
    EXPECT_EQ(Stored(), "rt-seed");
  }
  // A service that answers nothing: the deadline ends the refresh.
  ScriptedAnswer silent = Grant("at", "rt", 3600);
  silent.delay = 20s;
  fake.Script(api::kRefreshPath, silent);
  auto quick = Make(Base(), ShortDeadline());
  auto timed_out = quick->AccessCredential();
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().Unwrap()->code, kHttpTimeout);
  EXPECT_EQ(Stored(), "rt-seed");
  quick.reset();
  auto a = login->AccessCredential();  // tried again with the same login
  EXPECT_TRUE(a) << a.error().message;
}

TEST_F(DeviceLoginTest, StoreFailures) {
  store->fail_store = true;
  fake.Script(api::kDeviceTokenPath, Grant("at-1", "rt-1", 3600));
  auto p = login->Poll("dc");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().code, kClientFailure);
  EXPECT_EQ(p.error().Unwrap()->code, "test.store");
  store->fail_store = false;

  // A refresh whose new login cannot be stored is not cached: the next
  // call refreshes again with the login the store still holds.
  SeedStoredLogin("rt-seed");
  fake.Script(api::kRefreshPath, Grant("at-2", "rt-2", 3600));
  store->fail_store = true;
  EXPECT_FALSE(login->AccessCredential());
  store->fail_store = false;
  EXPECT_EQ(Stored(), "rt-seed");
  ASSERT_TRUE(login->AccessCredential());
  EXPECT_EQ(fake.CountFor(api::kRefreshPath), 2u);

  store->fail_load = true;
  EXPECT_EQ(login->HasStoredSession().error().code, kClientFailure);
  ASSERT_TRUE(login->Logout());
  const std::size_t sent = fake.Requests().size();
  EXPECT_EQ(login->AccessCredential().error().code, kClientFailure);
  EXPECT_EQ(fake.Requests().size(), sent);
}

TEST_F(DeviceLoginTest, EmptyRefreshCredentialKeepsThePreviousOne) {
  SeedStoredLogin("rt-seed");
  fake.Script(api::kRefreshPath, Grant("at-1", "", 3600));
  ASSERT_TRUE(login->AccessCredential());
  EXPECT_EQ(Stored(), "rt-seed");
}

TEST_F(DeviceLoginTest, LogoutForgetsHereAndSendsNothing) {
  SeedStoredLogin("rt-seed");
  ASSERT_TRUE(login->AccessCredential());
  const std::size_t sent = fake.Requests().size();
  ASSERT_TRUE(login->Logout());
  EXPECT_FALSE(*login->HasStoredSession());
  EXPECT_EQ(login->AccessCredential().error().code, kPrecondition);
  EXPECT_EQ(fake.Requests().size(), sent);

  // A delete that fails is reported; the cache is cleared all the same.
  SeedStoredLogin("rt-seed");
  ASSERT_TRUE(login->AccessCredential());
  store->fail_delete = true;
  auto out = login->Logout();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().code, kClientFailure);
  EXPECT_EQ(out.error().Unwrap()->code, "test.delete");
  const std::size_t refreshes = fake.CountFor(api::kRefreshPath);
  IgnoreError(login->AccessCredential(), "only the refresh it asks for is counted");
  EXPECT_EQ(fake.CountFor(api::kRefreshPath), refreshes + 1);  // nothing was served from the cache
}

TEST_F(DeviceLoginTest, LoginsOfDifferentServicesAreKeptApart) {
  SeedStoredLogin("rt-seed");
  fake::FakeAccountService other;
  ASSERT_TRUE(other.Start(0));
  auto elsewhere = Make(other.BaseUrl());
  EXPECT_NE(elsewhere->StoreKey(), login->StoreKey());
  EXPECT_FALSE(*elsewhere->HasStoredSession());
  EXPECT_EQ(elsewhere->AccessCredential().error().code, kPrecondition);
  EXPECT_TRUE(other.Requests().empty());  // the first service's login never went there
  ASSERT_TRUE(elsewhere->Logout());
  EXPECT_EQ(Stored(), "rt-seed");
  elsewhere.reset();
}

// The device authorization carries nothing secret, so it follows a
// redirect as a browser would: 307 and 308 repeat the POST with its body,
// 303 (and 301/302 after a POST) continue as a GET without one.
TEST_F(DeviceLoginTest, DeviceAuthorizationFollowsRedirects) {
  DeviceAuthorizationResponse moved_answer;
  moved_answer.DeviceCode = "dc-moved";
  struct Case {
    int status;
    std::string method;
  };
  const Case cases[] = {{301, "GET"}, {302, "GET"}, {303, "GET"}, {307, "POST"}, {308, "POST"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    ScriptedAnswer redirect = Answer(c.status, "");
    redirect.headers.emplace_back("Location", "/moved");
    fake.Script(api::kDeviceAuthorizationPath, redirect);
    fake.Script("/moved", Answer(200, EncodeJsonText(moved_answer)));
    auto auth = login->Start(kClient, "play");
    ASSERT_TRUE(auth) << auth.error().message;
    EXPECT_EQ(auth->DeviceCode, "dc-moved");
    const auto r = fake.Requests().back();
    EXPECT_EQ(r.path, "/moved");
    EXPECT_EQ(r.method, c.method);
    if (c.method == "POST") {
      EXPECT_EQ(r.body, R"({"clientId":"tarvo-station","scope":"play"})"
                        "\n");
      EXPECT_EQ(r.Header(api::kMediaTypeHeader), api::kJsonMediaType);
    } else {
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.HasHeader(api::kMediaTypeHeader));
    }
  }
}

TEST_F(DeviceLoginTest, SecretBearingRequestsFollowNoRedirect) {
  ScriptedAnswer moved = Answer(307, "");
  moved.headers.emplace_back("Location", "/elsewhere");
  fake.Script(api::kDeviceTokenPath, moved);
  EXPECT_EQ(login->Poll("dc").error().status, 307);
  SeedStoredLogin("rt-seed");
  fake.Script(api::kRefreshPath, moved);
  EXPECT_EQ(login->AccessCredential().error().status, 307);
  EXPECT_EQ(fake.CountFor("/elsewhere"), 0u);
  EXPECT_EQ(Stored(), "rt-seed");
}

// Nothing secret may reach a log or an error text: run a whole sign-in
// with its failures, capture everything printed, and look for every
// credential, ticket and device code the service handed out.
TEST_F(DeviceLoginTest, NoSecretInOutputOrErrors) {
  std::string texts;
  auto note = [&](const ApiError& e) {
    texts += e.Error() + "\n" + e.code + "\n";
    if (e.cause) texts += e.cause->code + " " + e.cause->message + "\n";
  };
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  auto auth = login->Start(kClient, "play");
  ASSERT_TRUE(auth);
  bool done = false;
  while (!done) {
    auto p = login->Poll(auth->DeviceCode);
    ASSERT_TRUE(p);
    done = p->done;
  }
  if (auto p = login->Poll(auth->DeviceCode); !p) note(p.error());  // a used code
  auto access = login->AccessCredential();
  ASSERT_TRUE(access);
  auto client = NewBackendClient(Base());
  ASSERT_TRUE(client);
  auto ticket = (*client)->CreateGameTicket(*access, "local", "control", NewUuid().String());
  ASSERT_TRUE(ticket);
  if (auto c = (*client)->ConsumeGameTicket(*access + "\n", ticket->Ticket, "s", "r", "k"); !c) note(c.error());
  fake.Script(api::kServersPath, Answer(200, R"({"servers":[{"host":")" + *access + R"(","port":"x"}]})"));
  if (auto l = (*client)->ListServers(*access, "k"); !l) note(l.error());
  Advance(3600s);
  ASSERT_TRUE(login->AccessCredential());  // a refresh
  fake.Script(api::kRefreshPath, Answer(200, R"({"accessCredential":")" + *access + R"(" broken)"));
  Advance(3600s);
  if (auto a = login->AccessCredential(); !a) note(a.error());
  fake.Script(api::kRefreshPath, Refusal(400, api::kInvalidGrant));
  if (auto a = login->AccessCredential(); !a) note(a.error());
  texts += ::testing::internal::GetCapturedStdout();
  texts += ::testing::internal::GetCapturedStderr();

  const std::vector<std::string> secrets = fake.IssuedSecrets();
  ASSERT_GE(secrets.size(), 5u);
  for (const std::string& s : secrets) EXPECT_EQ(texts.find(s), std::string::npos) << "leaked: " << s;
}

}  // namespace
}  // namespace tarvo
