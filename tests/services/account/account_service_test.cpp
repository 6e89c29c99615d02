// The account service against the fake account service over loopback
// HTTP, with the credential store in memory.
#include "services/account/account_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "account/address.h"
#include "account/records.h"
#include "account/service_api.h"
#include "fake_account_service.h"
#include "support/plain_http_scope.h"

namespace tarvo {
namespace {

using testing_support::PlainHttpScope;

struct AccountServiceTest : ::testing::Test {
  PlainHttpScope plain_http{std::string("true")};
  fake::FakeAccountService fake{[] {
    fake::FakeAccountOptions o;
    o.game_server_port = 7000;
    return o;
  }()};
  EventEmitter emitter;
  std::shared_ptr<CredentialStore> store = std::make_shared<MemoryCredentialStore>();
  std::unique_ptr<AccountService> account;

  void SetUp() override {
    ASSERT_TRUE(fake.Start(0));
    account = std::make_unique<AccountService>(emitter, fake.BaseUrl(), store);
  }

  // Signs in: the fake grants on its third poll.
  void SignIn(AccountService& a) {
    auto login = a.StartLogin();
    ASSERT_TRUE(login) << login.error().message;
    for (int i = 0; i < 5; ++i) {
      auto polled = a.PollLogin(login->deviceCode);
      ASSERT_TRUE(polled) << polled.error().message;
      if (*polled) return;
    }
    FAIL() << "the fake never granted the login";
  }
};

TEST_F(AccountServiceTest, SignInPollsUntilGrantedThenListsAndTickets) {
  EXPECT_EQ(account->BaseURL(), fake.BaseUrl());
  EXPECT_FALSE(account->SignedIn());

  auto login = account->StartLogin();
  ASSERT_TRUE(login) << login.error().message;
  EXPECT_EQ(login->userCode, "WDJB-MJHT");
  EXPECT_EQ(login->expiresIn, 600);
  EXPECT_EQ(login->interval, 1);
  EXPECT_FALSE(login->deviceCode.empty());
  EXPECT_NE(login->verificationUriComplete.find("user_code=WDJB-MJHT"), std::string::npos);

  // Pending twice, without an error, then granted.
  EXPECT_EQ(account->PollLogin(login->deviceCode), Result<bool>(false));
  EXPECT_EQ(account->PollLogin(login->deviceCode), Result<bool>(false));
  EXPECT_EQ(account->PollLogin(login->deviceCode), Result<bool>(true));
  EXPECT_TRUE(account->SignedIn());

  auto servers = account->ListServers();
  ASSERT_TRUE(servers) << servers.error().message;
  ASSERT_EQ(servers->size(), 1u);
  EXPECT_EQ((*servers)[0], (ServerInfo{.serverId = "local",
                                       .displayName = "Local test server",
                                       .host = "127.0.0.1",
                                       .port = 7000,
                                       .description = "The fake game server on this machine"}));

  auto ticket = account->GameTicket("local", "control");
  ASSERT_TRUE(ticket) << ticket.error().message;
  EXPECT_TRUE(ticket->starts_with("gt-"));
  auto requests = fake.Requests();
  const auto& last = requests.back();
  EXPECT_EQ(last.path, api::kGameTicketPath);
  auto asked = DecodeRecord<GameTicketRequest>(last.body);
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->ServerId, "local");
  EXPECT_EQ(asked->Role, "control");
  // A fresh request key per call.
  EXPECT_EQ(last.Header(api::kRequestKeyHeader).size(), 36u);
  ASSERT_TRUE(account->GameTicket("local", "control"));
  EXPECT_NE(fake.Requests().back().Header(api::kRequestKeyHeader), last.Header(api::kRequestKeyHeader));
}

TEST_F(AccountServiceTest, CallsThatNeedNoServiceSendNothing) {
  // No stored login: SignedIn answers false without asking for a credential.
  EXPECT_FALSE(account->SignedIn());
  auto ticket = account->GameTicket("", "control");
  ASSERT_FALSE(ticket);
  EXPECT_EQ(ticket.error().code, kAccountNoServerId);
  EXPECT_TRUE(fake.Requests().empty());
}

TEST_F(AccountServiceTest, NoServersIsAnEmptyList) {
  SignIn(*account);
  fake::ScriptedAnswer empty;
  empty.body = EncodeJsonText(ServerListResponse{});
  fake.Script(api::kServersPath, empty);
  auto servers = account->ListServers();
  ASSERT_TRUE(servers) << servers.error().message;
  EXPECT_TRUE(servers->empty());
}

TEST_F(AccountServiceTest, ServiceErrorsComeBackWithTheirCode) {
  SignIn(*account);
  fake::ScriptedAnswer closed;
  closed.status = 403;
  closed.body = R"({"code":"server_closed","message":"closed"})";
  fake.Script(api::kGameTicketPath, closed);
  auto ticket = account->GameTicket("local", "control");
  ASSERT_FALSE(ticket);
  EXPECT_EQ(ticket.error().code, "server_closed");
  EXPECT_EQ(ticket.error().message, "closed");
}

TEST_F(AccountServiceTest, AnAddressThatDoesNotAnswerNamesTheCause) {
  fake::FakeAccountService gone;
  ASSERT_TRUE(gone.Start(0));
  const std::string dead = gone.BaseUrl();
  gone.Stop();
  ASSERT_TRUE(account->SetBaseURL(dead));
  auto login = account->StartLogin();
  ASSERT_FALSE(login);
  EXPECT_EQ(login.error().code, kClientFailure);
  const std::string_view generic = "sending the request to the account service failed: ";
  EXPECT_TRUE(login.error().message.starts_with(generic)) << login.error().message;
  EXPECT_GT(login.error().message.size(), generic.size()) << login.error().message;
}

TEST_F(AccountServiceTest, SameAddressKeepsSessionAndRefusedAddressChangesNothing) {
  SignIn(*account);
  ASSERT_TRUE(account->AccessCredential());

  // The session kept: its cached credential serves without a refresh.
  ASSERT_TRUE(account->SetBaseURL(fake.BaseUrl()));
  ASSERT_TRUE(account->AccessCredential());
  auto refused = account->SetBaseURL("ftp://accounts.example");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, kUrlScheme);
  EXPECT_EQ(account->BaseURL(), fake.BaseUrl());
  ASSERT_TRUE(account->AccessCredential());
  EXPECT_EQ(fake.CountFor(api::kRefreshPath), 0u);

  // A new address drops the session: the next credential is refreshed
  // (here the same fake under another name, so the stored login is not its).
  std::string other = "http://localhost:" + std::to_string(fake.Port());
  ASSERT_TRUE(account->SetBaseURL(other));
  EXPECT_EQ(account->BaseURL(), other);
  EXPECT_FALSE(account->AccessCredential());
}

TEST_F(AccountServiceTest, LoginMadeAtOneAddressNeverReachesAnother) {
  fake::FakeAccountService b;
  ASSERT_TRUE(b.Start(0));
  SignIn(*account);
  ASSERT_TRUE(account->SetBaseURL(b.BaseUrl()));
  EXPECT_FALSE(account->SignedIn());
  EXPECT_FALSE(account->ListServers());
  EXPECT_FALSE(account->GameTicket("local", "control"));
  for (const auto& r : b.Requests()) {
    EXPECT_NE(r.path, api::kRefreshPath) << "a refresh credential of A was sent to B";
  }
  EXPECT_TRUE(b.IssuedSecrets().empty());

  // Back at A the login is still there.
  ASSERT_TRUE(account->SetBaseURL(fake.BaseUrl()));
  EXPECT_TRUE(account->SignedIn());
}

TEST_F(AccountServiceTest, LogoutForgetsTheLogin) {
  SignIn(*account);
  ASSERT_TRUE(account->Logout());
  EXPECT_FALSE(account->SignedIn());
  // The login is gone from the store as well: a fresh service does not see it.
  AccountService again(emitter, fake.BaseUrl(), store);
  EXPECT_FALSE(again.SignedIn());
}

TEST_F(AccountServiceTest, StoredLoginSurvivesANewService) {
  SignIn(*account);
  AccountService again(emitter, fake.BaseUrl(), store);
  EXPECT_TRUE(again.SignedIn());  // refreshed from the stored login
  EXPECT_EQ(fake.CountFor(api::kRefreshPath), 1u);
}

TEST(AccountServiceDefaults, DefaultAddressUntilChanged) {
  EventEmitter emitter;
  AccountService account(emitter, std::string(kDefaultAccountAddress), std::make_shared<MemoryCredentialStore>());
  EXPECT_EQ(account.BaseURL(), kDefaultAccountAddress);
  EXPECT_EQ(kDefaultAccountAddress.size(), 26u);
  EXPECT_EQ(kLoginClientId.size(), 23u);
}

}  // namespace
}  // namespace tarvo
