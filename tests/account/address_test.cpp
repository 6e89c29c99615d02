/*
 * Checks how addresses are joined, accepted and pinned. JoinUrl resolves a reference against a
 * base, ValidateBaseUrl and NormalizeBaseUrl judge a base address, and CheckRequestAddress judges
 * the address of one request and says which lookup to pin. Refusals are compared by error code,
 * not by message. Whether plain http is accepted depends on a switch that PlainHttpScope sets, so
 * a scope has to be open before the address is checked.
 */
#include "account/address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "support/plain_http_scope.h"

namespace tarvo {
namespace {

using testing_support::PlainHttpScope;

// The base's last path segment, "d;p", is dropped before a relative path is merged: "../g" becomes
// /b/c/../g and then /b/g. Steps above the root vanish, so "../../../g" ends at /g.
TEST(JoinUrl, Rfc3986Examples) {
  const std::string base = "http://a/b/c/d;p?q";
  // An empty reference or a lone fragment keeps the base's query, while "?y" replaces it. Dot
  // segments inside a query or fragment are plain text, so "g?y/../x" keeps them. In "g;x=1/../y"
  // the ".." removes the whole segment "g;x=1". "http:g" has its own scheme and comes back as it
  // stands, not read relative to the base.
  const std::pair<std::string, std::string> cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // Abnormal examples.
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& [ref, want] : cases) {
    auto got = JoinUrl(base, ref);
    // Must come before *got is read. It ends the test at the first row that fails to join, while a
    // wrong address fails just its own row.
    ASSERT_TRUE(got.has_value()) << ref << ": " << got.error().message;
    EXPECT_EQ(*got, want) << ref;
  }
}

// A base path without a closing slash loses its last segment: "/api/x" becomes "/api/" before
// "v1/servers" is added. An absolute reference replaces the base but still has its dot segments
// removed.
TEST(JoinUrl, NormalisedBaseAddresses) {
  EXPECT_EQ(*JoinUrl("https://h", "v1/servers"), "https://h/v1/servers");
  EXPECT_EQ(*JoinUrl("https://h/api", "/v1/servers"), "https://h/v1/servers");
  EXPECT_EQ(*JoinUrl("https://h/api/x", "v1/servers?a=b"), "https://h/api/v1/servers?a=b");
  EXPECT_EQ(*JoinUrl("https://h", "https://other/a/../b"), "https://other/b");
  // Both sides must parse: here a space spoils the reference, in the next line an unclosed bracket
  // spoils the base.
  EXPECT_EQ(JoinUrl("https://h", "/a b").error().code, kUrlParse);
  EXPECT_EQ(JoinUrl("https://[::1", "/a").error().code, kUrlParse);
}

TEST(BaseUrl, AddressRuleTable) {
  struct Case {
    std::string url;
    std::optional<std::string> plain_http;  // nullopt: variable unset
    std::string_view code;                  // empty: accepted
  };
  // Keeps the rows without the variable apart from the row that sets it to an empty text; both
  // refuse plain http.
  const std::optional<std::string> unset;
  const Case cases[] = {
      {"https://accounts.example", unset, ""},
      {"HTTPS://ACCOUNTS.EXAMPLE/", unset, ""},
      {"https://accounts.example:8443/api/", unset, ""},
      {"https://accounts.example?", unset, ""},
      {"https://accounts.example#", unset, ""},
      {"https://user@accounts.example", unset, kUrlShape},
      {"https://accounts.example?x=1", unset, kUrlShape},
      {"https://accounts.example#top", unset, kUrlShape},
      {"https://", unset, kUrlShape},
      {"https:///v1", unset, kUrlShape},
      {"https:accounts.example", unset, kUrlShape},
      {"accounts.example", unset, kUrlShape},
      {"ftp://accounts.example", unset, kUrlScheme},
      {"ftp://accounts.example", "true", kUrlScheme},
      {"https://accounts example", unset, kUrlParse},
      {" https://accounts.example", unset, kUrlParse},
      {"https://accounts.example:99999", unset, kUrlParse},
      {"https://accounts.example:x1", unset, kUrlParse},
      {"https://[::1", unset, kUrlParse},
      {"http://127.0.0.1:8080", unset, kUrlScheme},
      {"http://127.0.0.1:8080", "", kUrlScheme},
      {"http://127.0.0.1:8080", "true", ""},
      {"http://127.0.0.1:8080", "TRUE", ""},
      {"http://127.0.0.1", "True", ""},
      {"HTTP://127.0.0.1/", "true", ""},
      {"http://127.9.8.7:1", "true", ""},
      {"http://[::1]:9000", "true", ""},
      {"http://[::1]", "true", ""},
      {"http://[::ffff:127.0.0.1]", "true", ""},
      {"http://localhost:9000", "true", ""},
      {"http://127.0.0.1", "1", kUrlScheme},
      {"http://127.0.0.1", "yes", kUrlScheme},
      {"http://127.0.0.1", " true", kUrlScheme},
      {"http://127.0.0.1", "true ", kUrlScheme},
      {"http://0.0.0.0", "true", kUrlScheme},
      {"http://192.0.2.1", "true", kUrlScheme},
      {"http://[::ffff:192.0.2.1]", "true", kUrlScheme},
      {"http://user@127.0.0.1", "true", kUrlShape},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url + " with switch " + c.plain_http.value_or("<unset>"));
    // Opened before the validation and closed with each row, so that every address is judged under
    // its own switch value.
    PlainHttpScope scope(c.plain_http);
    auto v = ValidateBaseUrl(c.url);
    if (c.code.empty()) {
      ASSERT_TRUE(v.has_value()) << v.error().message;
      EXPECT_EQ(*v, c.url);  // returned unchanged, letter case and all
    } else {
      ASSERT_FALSE(v.has_value());
      EXPECT_EQ(v.error().code, c.code);
    }
  }
}

// One closing slash goes and a second stays, as part of the path. The address rule applies here
// too, so ftp is refused rather than trimmed.
TEST(BaseUrl, NormaliseRemovesOneSlash) {
  EXPECT_EQ(*NormalizeBaseUrl("https://a.example/"), "https://a.example");
  EXPECT_EQ(*NormalizeBaseUrl("https://a.example//"), "https://a.example/");
  EXPECT_EQ(*NormalizeBaseUrl("https://a.example/api"), "https://a.example/api");
  EXPECT_EQ(NormalizeBaseUrl("ftp://a.example/").error().code, kUrlScheme);
}

// A host name is pinned as "host:port:address", so the request goes to the addresses that were
// checked and not to the result of a later lookup.
TEST(BaseUrl, PlainHttpAddressesArePinnedToTheCheckedLoopback) {
  PlainHttpScope on("true");
  auto named = CheckRequestAddress("http://localhost:4321/v1");
  ASSERT_TRUE(named) << named.error().message;
  EXPECT_TRUE(named->pinned_resolve.starts_with("localhost:4321:")) << named->pinned_resolve;
  // Either address family will do, since machines differ in what localhost resolves to.
  EXPECT_TRUE(named->pinned_resolve.find("127.0.0.1") != std::string::npos ||
              named->pinned_resolve.find("[::1]") != std::string::npos);
  auto default_port = CheckRequestAddress("http://localhost/v1");
  ASSERT_TRUE(default_port);
  // With no port in the address, the pin names http's default, 80.
  EXPECT_TRUE(default_port->pinned_resolve.starts_with("localhost:80:"));
  // Literals and https need no pinning.
  EXPECT_EQ(CheckRequestAddress("http://127.0.0.1:5/")->pinned_resolve, "");
  EXPECT_EQ(CheckRequestAddress("https://a.example/")->pinned_resolve, "");
  // An empty host is not loopback, and an IPv6 host is passed here without its brackets.
  EXPECT_FALSE(IsLoopbackHost(""));
  EXPECT_TRUE(IsLoopbackHost("::1"));
}

}  // namespace
}  // namespace tarvo
