/*
 * Drives a BackendClient against a fake account service and checks both ends: the request the fake
 * recorded and the result the client returned. A test scripts answers for a path, calls the
 * client, then reads the fake's records. Several answers for one path are used up in the order
 * they were scripted. An error that carries a status came from the service, while status 0 marks a
 * failure on the client's side.
 */
#include "account/backend_client.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "account/address.h"
#include "account/exchange.h"
#include "account/service_api.h"
#include "fake_service_fixture.h"

namespace tarvo {
namespace {

using fake::RecordedRequest;
using fake::ScriptedAnswer;
using testing_support::FakeServiceTest;
using testing_support::PlainHttpScope;
using testing_support::ShortDeadline;

constexpr std::string_view kKey = "5f0c8e8e-8a4e-4f43-9a57-1c1f1d8d2a11";
// Lower case with hyphens, the form in which a Uuid is written into a request; the heartbeat body
// is compared with it as text.
constexpr std::string_view kSession = "0123abcd-4567-89ef-0123-456789abcdef";

ScriptedAnswer Answer(int status, std::string body, std::string content_type = "application/json") {
  ScriptedAnswer a;
  a.status = status;
  a.body = std::move(body);
  a.content_type = std::move(content_type);
  return a;
}

// The body is empty, so a redirect that is not followed can be told by its status alone.
ScriptedAnswer Redirect(int status, std::string location) {
  ScriptedAnswer a = Answer(status, "");
  a.headers.emplace_back("Location", std::move(location));
  return a;
}

struct BackendClientTest : FakeServiceTest {
  std::unique_ptr<BackendClient> client;
  void SetUp() override {
    FakeServiceTest::SetUp();
    // The extra slash gives creation something to normalise; the test of BaseURL() depends on it.
    auto c = NewBackendClient(Base() + "/");
    ASSERT_TRUE(c) << c.error().message;
    client = std::move(*c);
  }
  void TearDown() override {
    client.reset();  // closes its pooled connections before the fake stops
    FakeServiceTest::TearDown();
  }
  // Valid only once a request has reached the fake, since back() needs at least one entry. The
  // record is returned by value and stays as it was when further requests arrive.
  RecordedRequest Last() const { return fake.Requests().back(); }
};

TEST_F(BackendClientTest, BaseAddressIsNormalised) { EXPECT_EQ(client->BaseURL(), Base()); }

TEST_F(BackendClientTest, EveryOperationSendsItsRecordAndHeaders) {
  const Uuid session = *ParseUuid(kSession);
  struct Case {
    std::string_view name;
    std::function<bool()> call;
    std::string method;
    std::string_view path;
    std::string body;  // without the final line feed; empty for GET
  };
  // Bodies are compared as text, so the order of the fields counts. Empty values are sent, not
  // left out: the empty serverId appears as "" and a default Uuid as all zeros.
  const Case cases[] = {
      {"ListServers", [&] { return client->ListServers("at", kKey).has_value(); }, "GET", api::kServersPath, ""},
      {"CreateGameTicket",
       [&] {
         fake.Script(api::kGameTicketPath, Answer(200, R"({"ticket":"gt-1","expiresAt":"2030-01-01T00:00:00Z"})"));
         return client->CreateGameTicket("at", "", "control", kKey).has_value();
       },
       "POST", api::kGameTicketPath, R"({"serverId":"","role":"control"})"},
      {"ConsumeGameTicket", [&] { return client->ConsumeGameTicket("at", "gt-1", "srv", "2", kKey).has_value(); },
       "POST", api::kConsumeTicketPath, R"({"ticket":"gt-1","serverId":"srv","role":"2"})"},
      {"OpenServerSession", [&] { return client->OpenServerSession("at", "srv", "1.2.3", kKey).has_value(); }, "POST",
       api::kServerSessionOpenPath, R"({"serverId":"srv","softwareVersion":"1.2.3"})"},
      {"HeartbeatServerSession", [&] { return client->HeartbeatServerSession("at", "srv", session, kKey).has_value(); },
       "POST", api::kServerSessionHeartbeatPath,
       R"({"serverId":"srv","sessionId":"0123abcd-4567-89ef-0123-456789abcdef"})"},
      {"CloseServerSession", [&] { return client->CloseServerSession("at", "srv", Uuid(), kKey).has_value(); }, "POST",
       api::kServerSessionClosePath, R"({"serverId":"srv","sessionId":"00000000-0000-0000-0000-000000000000"})"},
  };
  // The list and ticket rows use scripted answers; the other four rely on what the fake answers by
  // itself.
  fake.Script(api::kServersPath, Answer(200, R"({"servers":[]})"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.call());
    RecordedRequest r = Last();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, c.path);
    EXPECT_EQ(r.Header("Accept"), api::kJsonMediaType);
    EXPECT_EQ(r.Header(api::kCredentialHeader), "Bearer at");
    EXPECT_EQ(r.Header(api::kRequestKeyHeader), kKey);
    if (c.method == "GET") {
      // Without a body there is nothing to describe, so a GET must not declare a media type
      // either.
      EXPECT_EQ(r.body, "");
      EXPECT_FALSE(r.HasHeader(api::kMediaTypeHeader));
    } else {
      EXPECT_EQ(r.body, c.body + "\n");
      EXPECT_EQ(r.Header(api::kMediaTypeHeader), api::kJsonMediaType);
    }
  }
}

// An empty credential, or a request key made only of blanks, leaves its header out instead of
// sending it empty. A key with blanks around it counts as present and is passed on untrimmed.
TEST_F(BackendClientTest, CredentialAndRequestKeyHeaderRules) {
  ASSERT_FALSE(client->ListServers("", "   ").has_value());  // the fake wants a credential: 401
  EXPECT_FALSE(Last().HasHeader(api::kCredentialHeader));
  EXPECT_FALSE(Last().HasHeader(api::kRequestKeyHeader));
  fake.Script(api::kServersPath, Answer(200, "{}"));
  ASSERT_TRUE(client->ListServers("at", "  key  "));
  EXPECT_EQ(Last().Header(api::kRequestKeyHeader), "key");  // the server's parser drops the blanks
  // The recorded request cannot show whether the client trimmed the key, so the headers are built
  // directly and inspected before any parser sees them.
  HttpRequest padded;
  ASSERT_TRUE(account_detail::ApplyRequestHeaders(padded, {}, "", "  key  "));
  ASSERT_EQ(padded.headers.size(), 2u);
  // The credential is empty and adds no header, which puts the request key at index 1.
  EXPECT_EQ(padded.headers[1], std::make_pair(std::string(api::kRequestKeyHeader), std::string("  key  ")));
  // A value that would split the request is never sent.
  const std::size_t before = fake.Requests().size();
  auto bad = client->ListServers("at\r\nX-Injected: 1", kKey);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().status, 0);
  EXPECT_EQ(bad.error().code, kClientFailure);
  // The message must not repeat the rejected header value, because that value holds the
  // credential.
  EXPECT_EQ(bad.error().message.find("at\r\n"), std::string::npos);
  EXPECT_EQ(client->CreateGameTicket("at", "s", "r", "k\n").error().code, kClientFailure);
  // An unchanged count shows that neither the split credential nor the key ending in a line feed
  // got as far as the fake.
  EXPECT_EQ(fake.Requests().size(), before);
}

TEST_F(BackendClientTest, ServerListAnswers) {
  struct Case {
    std::string body;
    bool ok;
    std::size_t servers;
  };
  // A missing list and a null one both read as empty. An entry without fields still counts, which
  // is why the first row expects 2, and the unknown key "x" is ignored. One port written as text
  // fails the whole answer, not just its entry.
  const Case cases[] = {
      {R"({"servers":[{"serverId":"a","displayName":"A","host":"h","port":7000,"description":"d","x":1},{}]})", true,
       2},
      {R"({"servers":null})", true, 0},
      {R"({})", true, 0},
      {R"({"servers":[]})", true, 0},
      {R"({"servers":[{"port":"7000"}]})", false, 0},
      {R"({"servers":[]} trailing)", false, 0},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    fake.Script(api::kServersPath, Answer(200, c.body));
    auto list = client->ListServers("at", kKey);
    if (c.ok) {
      ASSERT_TRUE(list) << list.error().message;
      EXPECT_EQ(list->size(), c.servers);
    } else {
      ASSERT_FALSE(list);
      // The service did answer 200, but the failure lies in reading that answer, so the status is
      // 0 and the decoding error is kept as the cause.
      EXPECT_EQ(list.error().status, 0);
      EXPECT_EQ(list.error().code, kClientFailure);
      ASSERT_TRUE(list.error().Unwrap());
    }
  }
  fake.Script(api::kServersPath, Answer(200, R"({"servers":[{"serverId":"eu","port":1}]})", "text/plain"));
  auto typed = client->ListServers("at", kKey);  // the declared media type is not looked at
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->at(0).ServerId, "eu");
}

// A body that decodes hands on the service's own code and message; an HTML page falls back to
// "http_503". Neither error has a cause to unwrap, because the exchange itself succeeded.
TEST_F(BackendClientTest, ErrorAnswersCarryTheServiceStatusAndCode) {
  fake.Script(
      api::kGameTicketPath,
      Answer(422, R"({"code":"bad_role","message":"role unknown","fieldErrors":{"role":"x"},"requestId":"r"})"));
  auto e = client->CreateGameTicket("at", "srv", "nope", kKey);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().status, 422);
  EXPECT_EQ(e.error().code, "bad_role");
  EXPECT_EQ(e.error().Error(), "role unknown");
  EXPECT_FALSE(e.error().Unwrap());

  fake.Script(api::kGameTicketPath, Answer(503, "<html>down</html>", "text/html"));
  e = client->CreateGameTicket("at", "srv", "control", kKey);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().status, 503);
  EXPECT_EQ(e.error().code, "http_503");
  EXPECT_FALSE(e.error().Unwrap());
}

TEST_F(BackendClientTest, TicketWithoutExpiryAndTheEmptyAnswers) {
  fake.Script(api::kGameTicketPath, Answer(200, R"({"ticket":"gt-9"})"));
  auto t = client->CreateGameTicket("at", "srv", "control", kKey);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Ticket, "gt-9");
  // A missing expiresAt is no error and leaves the zero time, so a caller has to ask IsZero()
  // before treating it as an expiry.
  EXPECT_TRUE(t->ExpiresAt.IsZero());

  // 204 and a non-JSON 2xx succeed where no answer record is read...
  fake.Script(api::kServerSessionClosePath, Answer(204, ""));
  EXPECT_TRUE(client->CloseServerSession("at", "srv", Uuid(), kKey));
  fake.Script(api::kServerSessionClosePath, Answer(202, "accepted", "text/plain"));
  EXPECT_TRUE(client->CloseServerSession("at", "srv", Uuid(), kKey));
  // ...and fail to decode where one is.
  fake.Script(api::kServerSessionHeartbeatPath, Answer(204, ""));
  auto hb = client->HeartbeatServerSession("at", "srv", Uuid(), kKey);
  ASSERT_FALSE(hb);
  EXPECT_EQ(hb.error().code, kClientFailure);
  fake.Script(api::kServerSessionOpenPath, Answer(204, ""));
  EXPECT_FALSE(client->OpenServerSession("at", "srv", "1", kKey));
}

TEST_F(BackendClientTest, AnswerBodiesAreCutAtFourMiB) {
  // A valid list padded with white space to exactly 4 MiB reads whole; one
  // byte more is cut, and the cut JSON no longer decodes.
  const std::string json = R"({"servers":[{"serverId":"big"}]})";
  // The JSON is 32 bytes long, so 4194272 spaces fill it up to 4194304, exactly 4 MiB.
  std::string exact = json + std::string(kMaxAnswerBytes - json.size(), ' ');
  fake.Script(api::kServersPath, Answer(200, exact));
  auto whole = client->ListServers("at", kKey);
  ASSERT_TRUE(whole) << whole.error().message;
  EXPECT_EQ(whole->at(0).ServerId, "big");

  // The padding goes in front this time so that the cut hits the JSON: 4194273 spaces and 32 bytes
  // make 4194305, and the byte lost is the closing brace. With the padding behind, only a space
  // would be lost and the list would still decode.
  std::string over = std::string(kMaxAnswerBytes - json.size() + 1, ' ') + json;
  fake.Script(api::kServersPath, Answer(200, over));
  auto cut = client->ListServers("at", kKey);
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().status, 0);

  // A long error body is cut too and so is undecodable: http_500.
  const std::string err = std::string(kMaxAnswerBytes, ' ') + R"({"code":"c"})";
  fake.Script(api::kServersPath, Answer(500, err));
  auto e = client->ListServers("at", kKey);
  ASSERT_FALSE(e);
  // The spaces alone fill the limit, so the code "c" behind them is cut away. The status survives
  // because it does not come from the body.
  EXPECT_EQ(e.error().code, "http_500");
}

TEST_F(BackendClientTest, SilentServerFailsAtTheDeadline) {
  ScriptedAnswer silent = Answer(200, "{}");
  silent.delay = std::chrono::milliseconds(20000);
  fake.Script(api::kServersPath, silent);
  // The deadline is given at creation, so this test needs a client of its own beside the
  // fixture's.
  auto quick = NewBackendClient(Base(), ShortDeadline());
  ASSERT_TRUE(quick);
  // A steady clock is not moved by changes to the system time, which could otherwise distort the
  // measured wait.
  const auto start = std::chrono::steady_clock::now();
  auto r = (*quick)->ListServers("at", kKey);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 0);
  ASSERT_TRUE(r.error().Unwrap());
  EXPECT_EQ(r.error().Unwrap()->code, kHttpTimeout);
  EXPECT_LT(took, std::chrono::seconds(15));  // bounded by the deadline, not by the server's 20 s
}

TEST_F(BackendClientTest, ConnectionsAreReused) {
  fake.Script(api::kServersPath, Answer(200, "{}"));
  fake.Script(api::kServersPath, Answer(200, "{}"));
  fake.Script(api::kServersPath, Answer(200, "{}"));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client->ListServers("at", kKey));
  // The fake counts connections, not requests: if any of the three calls had opened a new one,
  // this would be more than 1.
  EXPECT_EQ(fake.Connections(), 1u);
}

TEST_F(BackendClientTest, RedirectsOnlyWithoutCredentialAndOnlyWhereTheRuleAllows) {
  // Without a credential: followed, and the answer after the last hop counts.
  fake.Script(api::kServersPath, Redirect(302, "/moved"));
  fake.Script("/moved", Answer(200, R"({"servers":[{"serverId":"m"}]})"));
  auto moved = client->ListServers("", kKey);
  ASSERT_TRUE(moved) << moved.error().message;
  EXPECT_EQ(moved->at(0).ServerId, "m");

  // With a credential: not followed, the redirect itself is the answer.
  fake.Script(api::kServersPath, Redirect(307, "/moved"));
  auto held = client->ListServers("at", kKey);
  ASSERT_FALSE(held);
  EXPECT_EQ(held.error().status, 307);
  // The one request to /moved is the redirect followed earlier; the held one added none.
  EXPECT_EQ(fake.CountFor("/moved"), 1u);

  // A ticket in the body: a POST without credential is not redirected either.
  fake.Script(api::kConsumeTicketPath, Redirect(308, "/moved"));
  // The credential is empty here, so it cannot be what stops the redirect. A 308 keeps method and
  // body, so following it would send the ticket on to the new address.
  EXPECT_EQ(client->ConsumeGameTicket("", "gt-1", "s", "r", kKey).error().status, 308);
  EXPECT_EQ(fake.CountFor("/moved"), 1u);

  // To an address the rule refuses (plain http off loopback): a client error.
  fake.Script(api::kServersPath, Redirect(302, "http://192.0.2.1/v1/servers"));
  auto refused = client->ListServers("", kKey);
  ASSERT_FALSE(refused);
  // The refused hop gives status 0 rather than 302: the client stopped the exchange itself and
  // names the reason in the cause.
  EXPECT_EQ(refused.error().status, 0);
  EXPECT_EQ(refused.error().Unwrap()->code, kHttpRedirectRefused);

  // Ten redirects in a row are followed, the eleventh is not.
  for (int hops : {10, 11}) {
    SCOPED_TRACE(hops);
    fake.Script(api::kServersPath, Redirect(302, "/hop"));
    // The first redirect comes from the server list path, so hops - 1 more are needed: 9 and then
    // the 200 for ten hops, 10 and no final answer for eleven. Each round uses up all it scripted,
    // so the first leaves nothing over for the second.
    for (int i = 1; i < hops; ++i) fake.Script("/hop", Redirect(302, "/hop"));
    if (hops == 10) fake.Script("/hop", Answer(200, "{}"));
    auto r = client->ListServers("", kKey);
    if (hops == 10) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Unwrap()->code, kHttpTooManyRedirects);
    }
  }
}

TEST(BackendClientCreation, AddressRuleWithTheSwitchSetAndUnset) {
  {
    PlainHttpScope off(std::nullopt);
    // This address is refused with the switch unset and accepted below with it on. Creation judges
    // the address alone; no service is started on that port.
    auto c = NewBackendClient("http://127.0.0.1:9");
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().code, kUrlScheme);
  }
  PlainHttpScope on(std::string("true"));
  EXPECT_TRUE(NewBackendClient("http://127.0.0.1:9"));
  EXPECT_EQ(NewBackendClient("http://192.0.2.1").error().code, kUrlScheme);
  EXPECT_EQ(NewBackendClient("https://u@a.example").error().code, kUrlShape);
  auto https = NewBackendClient("HTTPS://A.EXAMPLE/");
  ASSERT_TRUE(https);
  // Normalising takes off the closing slash and leaves the letter case of scheme and host alone.
  EXPECT_EQ((*https)->BaseURL(), "HTTPS://A.EXAMPLE");
}

TEST(BackendClientCreation, RequestsFailWhenTheSwitchGoesOff) {
  // The rule is applied to every request, so turning the switch off
  // stops plain http at once, before anything is sent.
  PlainHttpScope on(std::string("true"));
  fake::FakeAccountService fake;
  ASSERT_TRUE(fake.Start(0));
  auto c = NewBackendClient(fake.BaseUrl());
  ASSERT_TRUE(c);
  // Opened while the first scope is still alive, so it overrides that one for the rest of the
  // test. The client was created under the permissive setting, and its next request must fail all
  // the same.
  PlainHttpScope off(std::nullopt);
  auto r = (*c)->ListServers("at", kKey);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 0);
  EXPECT_EQ(r.error().Unwrap()->code, kUrlScheme);
  // No recorded request means that the check came before sending; a refusal after the exchange
  // would have left one here.
  EXPECT_TRUE(fake.Requests().empty());
}

TEST(BackendClientCreation, NamedLoopbackHostIsPinned) {
  PlainHttpScope on(std::string("true"));
  fake::FakeAccountService fake;
  ASSERT_TRUE(fake.Start(0));
  auto c = NewBackendClient("http://localhost:" + std::to_string(fake.Port()));
  ASSERT_TRUE(c) << c.error().message;
  // The fake listens on 127.0.0.1 only; the request reaches it through the
  // checked addresses of "localhost".
  auto r = (*c)->ListServers("", kKey);
  // The failure is the proof of arrival: a 401 is the fake's answer to a missing credential,
  // whereas a connection that failed would give status 0.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, 401) << r.error().message;
}

}  // namespace
}  // namespace tarvo
