/*
 * Checks that results compare by state first and then by content, whether against another result,
 * a plain value or a Fail, and that a std::expected of the same types converts to a Result.
 */
#include "base/expected.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

#include "base/error.h"

namespace tarvo {
namespace {

// Fails for odd numbers, so one helper gives both a value (8 gives 4) and an error (3).
Result<int> Half(int n) {
  if (n % 2 != 0) return Fail("half.odd", "odd: " + std::to_string(n));
  return n / 2;
}

TEST(Expected, ComparesStateAndContentLikeStdExpected) {
  struct Case {
    Result<int> a, b;
    bool equal;
  };
  const Case cases[] = {
      {4, 4, true},
      {4, 5, false},
      {Fail("e", "m"), Fail("e", "m"), true},  // two equal errors
      {Fail("e", "m"), Fail("e", "other"), false},
      {4, Fail("e", "m"), false},
      {Fail("e", "m"), 4, false},
  };
  // Compares with == inside the check, because EXPECT_EQ on the pair itself could not express the
  // cases that must differ.
  for (const Case& c : cases) EXPECT_EQ(c.a == c.b, c.equal);
  EXPECT_TRUE(Status{} == Status{});
  EXPECT_FALSE(Status{} == Status(Fail("e", "m")));
  EXPECT_TRUE(Result<int>(3) == 3);
  EXPECT_FALSE(Result<int>(Fail("e", "m")) == 3);
  EXPECT_TRUE(Result<int>(Fail("e", "m")) == Fail("e", "m"));
  EXPECT_FALSE(Result<int>(3) == Fail("e", "m"));
  EXPECT_EQ(Half(8), 4);  // what gtest's EXPECT_EQ needs
}

TEST(Expected, PlainStdExpectedConvertsAndIgnoreErrorAcceptsAnyResult) {
  std::expected<int, Error> plain = 5;
  Result<int> r = plain;
  EXPECT_EQ(r, 5);
  IgnoreError(Half(3), "the test only checks that this compiles");
  IgnoreError(Status(Fail("e", "m")), "the test only checks that this compiles");
}

}  // namespace
}  // namespace tarvo
