// The package path guard's rules, in the order they are applied.
#include "packages/package_path.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

struct PathCase {
  std::string path;
  std::string_view code;  // empty: accepted
};

TEST(PackagePathTest, RulesInOrder) {
  const std::vector<PathCase> cases = {
      {"init.lua", ""},
      {"lib/util.lua", ""},
      {"a/b/c.lua", ""},
      {"C:/init.lua", ""},
      {"C:x.lua", ""},
      {std::string(128, 'a'), ""},
      {std::string(129, 'a'), kPackagePathLengthInvalid},
      {"", kPackagePathLengthInvalid},
      {"/init.lua", kPackagePathSegmentInvalid},
      {"lib//util.lua", kPackagePathSegmentInvalid},
      {"lib/", kPackagePathSegmentInvalid},
      {"./init.lua", kPackagePathSegmentInvalid},
      {"lib/../init.lua", kPackagePathSegmentInvalid},
      {"..", kPackagePathSegmentInvalid},
      {"lib\\util.lua", kPackagePathBackslash},
      {std::string("extension.properties\0x", 22), kPackagePathControl},
      {"a\nb.lua", kPackagePathControl},
      {"a\x7f.lua", kPackagePathControl},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto st = CheckPackagePath(c.path);
    if (c.code.empty()) {
      EXPECT_TRUE(st);
    } else {
      ASSERT_FALSE(st);
      EXPECT_EQ(st.error().code, c.code);
      EXPECT_NE(st.error().message.find("\"" + c.path + "\""), std::string::npos) << st.error().message;
    }
  }
}

}  // namespace
}  // namespace tarvo
