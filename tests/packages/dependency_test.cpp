// Dependency entries.
#include "packages/dependency.h"

#include <gtest/gtest.h>

#include "packages/identifier.h"
#include "packages/version.h"

namespace tarvo {
namespace {

// The constraint keeps its blanks exactly as given, which lets String() rebuild the input.
TEST(ParseDependencyTest, CutsAtTheLastAtSign) {
  struct Case {
    std::string_view text;
    std::string_view id;
    std::string_view constraint;
  };
  const Case cases[] = {
      {"example.shared-math@^1.0.0", "example.shared-math", "^1.0.0"},
      {"example.agc@", "example.agc", ""},
      {"example.agc@ ~1.2.3 ", "example.agc", " ~1.2.3 "},
      {"example.agc@*", "example.agc", "*"},
      {"example.agc@1.2.3-rc@1", "example.agc@1.2.3-rc", "1"},  // fails below
  };
  for (const Case& c : cases) {
    auto dep = ParseDependency(c.text);
    if (c.id.find('@') != std::string_view::npos) {
      ASSERT_FALSE(dep.has_value()) << c.text;
      EXPECT_EQ(dep.error().code, kExtensionIdChar) << dep.error().message;
      continue;
    }
    ASSERT_TRUE(dep.has_value()) << c.text << ": " << dep.error().message;
    EXPECT_EQ(dep->ID, c.id);
    EXPECT_EQ(dep->Constraint, c.constraint);
    EXPECT_EQ(dep->String(), c.text);
  }
}

// The codes of the id and version checks come through unchanged, so a caller can tell which part
// was wrong.
TEST(ParseDependencyTest, PassesOnTheErrorOfEachPart) {
  struct Case {
    std::string_view text;
    std::string_view code;
  };
  const Case cases[] = {
      {"example.agc", kDependencyNoAt},          {"", kDependencyNoAt},
      {"Example.AGC@^1.0.0", kExtensionIdCase},  // the id is tested as written
      {" example.agc@^1.0.0", kExtensionIdChar}, {"@^1.0.0", kExtensionIdLength},
      {"example.agc@^1.0", kVersionPartCount},   {"example.agc@=1.0.0", kVersionPartDigit},
  };
  for (const Case& c : cases) {
    auto dep = ParseDependency(c.text);
    ASSERT_FALSE(dep.has_value()) << c.text;
    EXPECT_EQ(dep.error().code, c.code) << c.text << ": " << dep.error().message;
  }
  auto no_at = ParseDependency("example.agc ^1.0.0");
  ASSERT_FALSE(no_at.has_value());
  EXPECT_NE(no_at.error().message.find("example.agc ^1.0.0"), std::string::npos);
}

// Accepts answers false, not an error, when either the version or the constraint cannot be read,
// as with "1.4" and "^1.0".
TEST(ExtensionDependencyTest, AcceptsVersionTexts) {
  const ExtensionDependency caret{"example.shared-math", "^1.0.0"};
  EXPECT_TRUE(caret.Accepts("1.4.2"));
  EXPECT_FALSE(caret.Accepts("2.0.0"));
  EXPECT_FALSE(caret.Accepts("1.4"));
  // The extra parentheses keep the macro from splitting its argument at the comma inside the
  // braces.
  EXPECT_FALSE((ExtensionDependency{"example.shared-math", "^1.0"}.Accepts("1.0.0")));
  EXPECT_TRUE((ExtensionDependency{"", ""}.Accepts("7.0.0-rc")));  // the id plays no part
  // An empty constraint takes 7.0.0-rc but not this one, which Semantic Versioning orders below
  // 0.0.0.
  EXPECT_FALSE((ExtensionDependency{"a.b", ""}.Accepts("0.0.0-rc")));
}

}  // namespace
}  // namespace tarvo
