// The addresses the kit hands to the system browser.
#include "kit/open_url.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/env_scope.h"
#include "support/eventually.h"
#include "support/temp_dir.h"

namespace tarvo::kit {
namespace {

// The scheme is accepted in any letter case.
TEST(BrowserUrl, AcceptsOnlyAbsoluteHttpAndHttpsAddresses) {
  for (const char* ok : {"https://example.org/device?code=AB-12", "http://127.0.0.1:8080/", "HTTPS://Example.org"}) {
    EXPECT_TRUE(CheckBrowserUrl(ok)) << ok;
  }
  // Covers other schemes, a missing scheme, missing slashes, an empty host, and blanks, control
  // characters or a leading dash in an otherwise good address.
  for (const char* bad : {"", "file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "ftp://example.org/",
                          "example.org", "https:example.org", "https://", "https:///path", "https://a b/",
                          "https://a/\tb", "-https://a/", "https://a/\x7f"}) {
    auto st = CheckBrowserUrl(bad);
    ASSERT_FALSE(st) << bad;
    EXPECT_EQ(st.error().code, kErrUrlRefused) << bad;
  }
  // Well formed apart from its length: 8 + 9000 = 9008 characters.
  EXPECT_FALSE(CheckBrowserUrl(std::string(9000, 'a').insert(0, "https://")));
}

TEST(BrowserUrl, OpenInBrowserChecksBeforeStartingAnything) {
  // The error carries the same code as CheckBrowserUrl, which shows the address was refused by the
  // check and not by a failed start.
  auto st = OpenInBrowser("file:///etc/passwd");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, kErrUrlRefused);
}

// A stand-in xdg-open on PATH records the argument it was given.
TEST(BrowserUrl, XdgOpenGetsTheAddressAsOneArgumentWithoutAShell) {
  namespace fs = std::filesystem;
  testing_support::TempDir temp("kit-xdg");
  const fs::path& dir = temp.Path();
  fs::path record = dir / "argv";
  fs::path pwned = dir / "pwned";
  {
    // The inner block closes the script before it is run; Linux refuses to execute a file that is
    // still open for writing.
    std::ofstream script(dir / "xdg-open");
    // Writes the argument count and the first argument to a temporary name, then renames it, so
    // the record never exists half written.
    script << "#!/bin/sh\nprintf '%s|%s' \"$#\" \"$1\" > '" << record.string() << ".tmp'\nmv '" << record.string()
           << ".tmp' '" << record.string() << "'\n";
  }
  fs::permissions(dir / "xdg-open", fs::perms::owner_all);
  // Should a shell ever read this address, it would run touch and create the second file. ${IFS}
  // stands in for the blank, which the address check refuses.
  std::string url = "https://example.org/a;touch${IFS}" + pwned.string() + "&$(touch${IFS}" + pwned.string() + ")";
  Status st;
  {
    // The script's folder comes first on PATH, so it is found before any installed xdg-open.
    testing_support::EnvScope path("PATH", dir.string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : ""));
    st = OpenInBrowser(url);
  }
  ASSERT_TRUE(st) << st.error().message;
  // The script runs as a separate process and may finish after OpenInBrowser has returned, so the
  // test waits for its record.
  EXPECT_TRUE(testing_support::Eventually([&] { return fs::exists(record); }, std::chrono::seconds(30)));
  std::ifstream in(record);
  std::stringstream got;
  got << in.rdbuf();
  // The "1" shows that the address arrived whole, as a single argument.
  EXPECT_EQ(got.str(), "1|" + url);
  EXPECT_FALSE(fs::exists(pwned));
}

}  // namespace
}  // namespace tarvo::kit
