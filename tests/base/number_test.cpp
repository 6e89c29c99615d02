/*
 * Checks that a float is written in its shortest text that reads back to the same float, alone and
 * inside JSON, and that invalid UTF-8 and non-finite numbers are caught.
 */
#include "base/number.h"

#include <gtest/gtest.h>

#include <limits>

#include "base/json.h"

namespace tarvo {
namespace {

TEST(Number, ShortestFloatText) {
  struct Case {
    float v;
    const char* text;
  };
  const Case cases[] = {
      {2.8f, "2.8"},
      {0.1f, "0.1"},
      {-0.0f, "-0"},
      {1e-45f, "1e-45"},
      {3.4028235e38f, "3.4028235e+38"},
      {100.0f, "100"},
      {std::numeric_limits<float>::infinity(), "+Inf"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortestFloatText(c.v), c.text);
}

TEST(Number, JsonWritesFloatsInShortestForm) {
  Json j = {{"v", JsonFloat(2.8f)}, {"w", JsonFloat(0.3f)}};
  EXPECT_EQ(DumpJson(j), R"({"v":2.8,"w":0.3})");
  // The value that prints as 2.8 still narrows to exactly 2.8f.
  EXPECT_EQ(static_cast<float>(JsonFloat(2.8f)), 2.8f);
}

TEST(Number, DumpJsonReplacesInvalidUtf8) {
  // The literal is split because a hex escape takes in every hex digit that follows, so the b
  // would become part of it.
  Json j = {{"name", std::string("a\xFF"
                                 "b")}};
  EXPECT_EQ(DumpJson(j),
            "{\"name\":\"a\xEF\xBF\xBD"
            "b\"}");
}

TEST(Number, Finite) {
  EXPECT_TRUE(IsFinite(-0.0));
  EXPECT_FALSE(IsFinite(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(IsFinite(-std::numeric_limits<float>::infinity()));
}

}  // namespace
}  // namespace tarvo
