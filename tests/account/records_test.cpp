/*
 * Decodes JSON texts into the account service's records and writes records back as JSON, checking
 * values on success and the error code on failure. Most bodies are small literals, so each rule
 * shows in one line: what may be missing or null, which types are refused and how unknown keys are
 * treated. The times and ids inside the records bring error codes of their own, which come through
 * DecodeRecord unchanged. The last tests cover hostile shapes: nesting beyond the limit, and
 * syntax errors whose message must not repeat the body.
 */
#include "account/records.h"

#include <gtest/gtest.h>

#include <string>

#include "support/deep_json.h"

namespace tarvo {
namespace {

// The form String() writes, lower case with hyphens, whichever accepted form was read.
constexpr std::string_view kId = "0123abcd-4567-89ef-0123-456789abcdef";

TEST(Records, ServerListDecodeTable) {
  struct Case {
    std::string body;
    std::string_view code;  // empty: decodes
    std::size_t servers = 0;
  };
  // A missing, null or empty list, and even a bare null body, all decode to no servers, and
  // unknown keys are skipped with whatever they hold. Integers must be written as integers: 7000.0
  // and 1e3 are refused although their values are whole, and 9223372036854775808 is one more than
  // a signed 64-bit integer holds. Text after the end of the document is a syntax error, not
  // ignored.
  const Case cases[] = {
      {R"({"servers":null})", "", 0},
      {R"({})", "", 0},
      {R"({"servers":[]})", "", 0},
      {"null", "", 0},
      {R"( {"servers":[{"serverId":"a","port":7000,"extra":{"x":[1,2]}}],"more":true} )", "", 1},
      {R"({"servers":[{"port":"7000"}]})", kJsonTypeInvalid},
      {R"({"servers":[{"port":7000.0}]})", kJsonTypeInvalid},
      {R"({"servers":[{"port":1e3}]})", kJsonTypeInvalid},
      {R"({"servers":[{"port":9223372036854775808}]})", kJsonTypeInvalid},
      {R"({"servers":[{"host":5}]})", kJsonTypeInvalid},
      {R"({"servers":{}})", kJsonTypeInvalid},
      {R"([])", kJsonTypeInvalid},
      {R"({"servers":[]} x)", kJsonSyntax},
      {"", kJsonSyntax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    auto r = DecodeRecord<ServerListResponse>(c.body);
    if (c.code.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      EXPECT_EQ(r->Servers.size(), c.servers);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().code, c.code);
    }
  }
}

TEST(Records, ServerEntryFieldsAndNegativeIntegers) {
  auto r = DecodeRecord<ServerListResponse>(
      R"({"servers":[{"serverId":"eu-1","displayName":"Europe","host":"h.example","port":-1,"description":"d"}]})");
  ASSERT_TRUE(r);
  // Port -1 comes through as it is: decoding checks the type, not the range of a port.
  EXPECT_EQ(r->Servers[0], (ServerEntry{"eu-1", "Europe", "h.example", -1, "d"}));
  // Keys match byte for byte: one in another case is an unknown key.
  auto cased = DecodeRecord<ServerListResponse>(R"({"servers":[{"ServerId":"eu-1","PORT":"x"}]})");
  // Success is the point here: had "PORT" been taken for the port, its string value would have
  // been a type error.
  ASSERT_TRUE(cased);
  EXPECT_EQ(cased->Servers[0], ServerEntry{});
}

TEST(Records, WritersKeepKeyOrderAndWriteEveryKey) {
  EXPECT_EQ(EncodeJsonText(GameTicketRequest{"srv", "control"}), R"({"serverId":"srv","role":"control"})");
  EXPECT_EQ(EncodeJsonText(GameTicketRequest{}), R"({"serverId":"","role":""})");
  EXPECT_EQ(EncodeJsonText(ConsumeTicketRequest{"t", "s", "r"}), R"({"ticket":"t","serverId":"s","role":"r"})");
  EXPECT_EQ(EncodeJsonText(ServerSessionOpenRequest{"s", "1.0"}), R"({"serverId":"s","softwareVersion":"1.0"})");
  EXPECT_EQ(EncodeJsonText(ServerSessionRef{}),
            R"({"serverId":"","sessionId":"00000000-0000-0000-0000-000000000000"})");
  // A principal with nothing set still writes all its keys: an absent session id as null, an empty
  // list as [], and an unset time as the first instant of year one.
  Principal p;
  EXPECT_EQ(EncodeJsonText(p),
            R"({"accountId":"00000000-0000-0000-0000-000000000000","handle":"","displayName":"","permissions":[],)"
            R"("authorizationRevision":0,"deviceSessionId":null,"leaseExpiresAt":"0001-01-01T00:00:00.000000000Z"})");
  // Invalid UTF-8 is replaced, never thrown on.
  EXPECT_EQ(EncodeJsonText(GameTicketRequest{"a\xFF", "r"}), "{\"serverId\":\"a\xEF\xBF\xBD\",\"role\":\"r\"}");
}

TEST(Records, UuidForms) {
  // With hyphens, and without them in upper and lower case; all three must give the same id.
  const std::string forms[] = {std::string(kId), "0123ABCD456789EF0123456789ABCDEF",
                               "0123abcd456789ef0123456789abcdef"};
  for (const std::string& form : forms) {
    auto r = DecodeRecord<PrincipalResponse>(R"({"principal":{"accountId":")" + form + R"(","deviceSessionId":")" +
                                             form + R"("}})");
    ASSERT_TRUE(r) << form << ": " << r.error().message;
    EXPECT_EQ(r->Principal.AccountId.String(), kId);
    ASSERT_TRUE(r->Principal.DeviceSessionId.has_value());
    EXPECT_EQ(r->Principal.DeviceSessionId->String(), kId);
  }
  for (std::string body : {R"({"principal":{"deviceSessionId":null}})", R"({"principal":{}})"}) {
    auto r = DecodeRecord<PrincipalResponse>(body);
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->Principal.DeviceSessionId.has_value());
    EXPECT_EQ(r->Principal.AccountId, Uuid());
    EXPECT_TRUE(r->Principal.Permissions.empty());
  }
  // Three characters are the wrong length for an id, while a number fails earlier, on its type.
  // The id below starts with a blank, which makes 33 characters: blanks are counted, not trimmed.
  EXPECT_EQ(DecodeRecord<PrincipalResponse>(R"({"principal":{"accountId":"xyz"}})").error().code, kUuidLength);
  EXPECT_EQ(DecodeRecord<PrincipalResponse>(R"({"principal":{"accountId":7}})").error().code, kJsonTypeInvalid);
  EXPECT_EQ(DecodeRecord<ServerSessionResponse>(R"({"sessionId":" 0123abcd456789ef0123456789abcdef"})").error().code,
            kUuidLength);
}

TEST(Records, PrincipalAndTimes) {
  auto r = DecodeRecord<PrincipalResponse>(
      R"({"principal":{"handle":"op","permissions":["a","b"],"authorizationRevision":3,"leaseExpiresAt":1.5}})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Principal.Permissions, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(r->Principal.AuthorizationRevision, 3);
  // 1.5 seconds after the epoch splits into second 1 and 500,000,000 nanoseconds.
  EXPECT_EQ(r->Principal.LeaseExpiresAt.ToTime(), (UtcInstant{1, 500'000'000}));
  // One element of the wrong type refuses the whole record; the good "a" before it is not kept.
  EXPECT_EQ(DecodeRecord<PrincipalResponse>(R"({"principal":{"permissions":["a",1]}})").error().code, kJsonTypeInvalid);

  auto ticket = DecodeRecord<GameTicketResponse>(R"({"ticket":"t"})");
  ASSERT_TRUE(ticket);
  EXPECT_TRUE(ticket->ExpiresAt.IsZero());
  // The value would be 1500, but the part after the point, "5e3", is not all digits, and exponents
  // are not read. A quoted time goes through the layout check instead, hence the other code below.
  EXPECT_EQ(DecodeRecord<GameTicketResponse>(R"({"expiresAt":1.5e3})").error().code, kTimestampFractionInvalid);
  EXPECT_EQ(DecodeRecord<GameTicketResponse>(R"({"expiresAt":"soon"})").error().code, kTimestampLayoutInvalid);
}

TEST(Records, CredentialAndDeviceAuthorization) {
  // A lifetime is a whole number of seconds; 1.5 is refused rather than cut to 1.
  EXPECT_EQ(DecodeRecord<CredentialResponse>(R"({"expiresIn":1.5})").error().code, kJsonTypeInvalid);
  auto d = DecodeRecord<DeviceAuthorizationResponse>(
      R"({"deviceCode":"d","userCode":"U","verificationUri":"v","verificationUriComplete":"vc",)"
      R"("expiresIn":600,"interval":5,"expiresAt":"2025-01-01T00:00:00Z"})");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->VerificationUriComplete, "vc");
  EXPECT_EQ(d->Interval, 5);
  EXPECT_EQ(d->ExpiresAt.ToTime().unix_seconds, 1735689600);
  // The written form reads back as the same record.
  auto back = DecodeRecord<DeviceAuthorizationResponse>(EncodeJsonText(*d));
  ASSERT_TRUE(back);
  // Comparing the written texts covers each key the writer puts out, not just the three fields
  // checked above.
  EXPECT_EQ(EncodeJsonText(*back), EncodeJsonText(*d));
}

TEST(Records, ErrorBody) {
  for (std::string body : {"{}", "null", R"({"fieldErrors":null})"}) {
    auto e = DecodeRecord<ApiErrorBody>(body);
    ASSERT_TRUE(e) << body;
    EXPECT_EQ(e->Code, "");
    EXPECT_TRUE(e->FieldErrors.empty());
  }
  auto e = DecodeRecord<ApiErrorBody>(R"({"code":"c","message":"m","fieldErrors":{"role":"bad"},"requestId":"r"})");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->FieldErrors.at("role"), "bad");
  // The values of the field errors must be strings, just like the message.
  EXPECT_EQ(DecodeRecord<ApiErrorBody>(R"({"fieldErrors":{"a":1}})").error().code, kJsonTypeInvalid);
}

TEST(Records, DeepNestingIsRefusedNotBuilt) {
  for (const auto& d : testing_support::DeepJsonDocuments()) {
    // Each document is tried as the whole body and as the value of serverId, where a string
    // belongs. Both must report the depth, so the limit is applied before any type is looked at.
    for (const std::string& body : {d.text, R"({"servers":[{"serverId":)" + d.text + "}]}"}) {
      auto r = DecodeRecord<ServerListResponse>(body);
      ASSERT_FALSE(r) << d.name;
      EXPECT_EQ(r.error().code, kJsonSyntax) << d.name;
      EXPECT_EQ(r.error().message, "JSON nested deeper than 64 levels") << d.name;
    }
  }
  // 50 arrays inside one object make 51 levels, within the limit of 64. The text therefore parses,
  // and it is the timestamp that refuses the value.
  const std::string deep_time = R"({"expiresAt":)" + std::string(50, '[') + std::string(50, ']') + "}";
  EXPECT_EQ(DecodeRecord<GameTicketResponse>(deep_time).error().code, kTimestampWholePartInvalid);
  // Object, list, object and 60 arrays make 63 levels, just inside the limit, and the unknown key
  // "x" is skipped.
  EXPECT_TRUE(
      DecodeRecord<ServerListResponse>(R"({"servers":[{"x":)" + std::string(60, '[') + std::string(60, ']') + "}]}"));
}

TEST(Records, SyntaxErrorsNeverQuoteTheBody) {
  // The comma is missing before "oops", so parsing stops right behind the secret. Parser messages
  // tend to quote the text they stopped at, which would carry a credential into logs.
  auto r = DecodeRecord<CredentialResponse>(R"({"accessCredential":"secret-abc" oops})");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message.find("secret-abc"), std::string::npos);
  EXPECT_EQ(r.error().message.find("oops"), std::string::npos);
}

}  // namespace
}  // namespace tarvo
