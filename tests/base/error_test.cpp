/*
 * Checks that each wrap puts its context in front of the message, outermost first, and leaves the
 * code alone, and that Fail converts into a failed Result.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace tarvo {
namespace {

TEST(Error, WrapKeepsCodeAndPrefixesMessage) {
  Error e("dial.refused", "connection refused");
  Error wrapped = e.Wrap("dial 127.0.0.1:7000").Wrap("connect session link");
  EXPECT_EQ(wrapped.code, "dial.refused");
  EXPECT_EQ(wrapped.message, "connect session link: dial 127.0.0.1:7000: connection refused");
  EXPECT_EQ(e.message, "connection refused");  // the original is untouched
}

TEST(Error, FailMakesUnexpected) {
  Result<int> r = Fail("x.y", "bad");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "x.y");
}

}  // namespace
}  // namespace tarvo
