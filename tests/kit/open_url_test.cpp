// The addresses the kit hands to the system browser.
#include "kit/open_url.h"

#include <gtest/gtest.h>

namespace tarvo::kit {
namespace {

TEST(BrowserUrl, AcceptsOnlyAbsoluteHttpAndHttpsAddresses) {
  for (const char* ok : {"https://example.org/device?code=AB-12", "http://127.0.0.1:8080/", "HTTPS://Example.org"}) {
    EXPECT_TRUE(CheckBrowserUrl(ok)) << ok;
  }
  for (const char* bad : {"", "file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "ftp://example.org/",
                          "example.org", "https:example.org", "https://", "https:///path", "https://a b/",
                          "https://a/\tb", "-https://a/", "https://a/\x7f"}) {
    auto st = CheckBrowserUrl(bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().code, kErrUrlRefused) << bad;
  }
  EXPECT_FALSE(CheckBrowserUrl(std::string(9000, 'a').insert(0, "https://")));
}

TEST(BrowserUrl, OpenInBrowserChecksBeforeStartingAnything) {
  auto st = OpenInBrowser("file:///etc/passwd");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, kErrUrlRefused);
}

}  // namespace
}  // namespace tarvo::kit
