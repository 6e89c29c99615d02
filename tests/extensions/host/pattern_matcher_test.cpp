// The matcher on its own: limits, classes, sets and the step allowance.
#include "extensions/host/pattern_matcher.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvo {
namespace {

std::string Repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += piece;
  return out;
}

// With 199 items the match needs 200 levels and fits; with 200 it needs 201 and ends in an error,
// which is different from a match that is not found.
TEST(PatternMatcher, NestingLimitIsTwoHundredLevels) {
  // Every "a?" that matches tries the rest one level deeper: n of them
  // need n + 1 levels.
  auto fits = FindPatternMatch(Repeat("a", 199), Repeat("a?", 199), 0);
  ASSERT_TRUE(fits);
  EXPECT_TRUE(fits->found);
  EXPECT_EQ(fits->end, 199);

  auto deep = FindPatternMatch(Repeat("a", 200), Repeat("a?", 200), 0);
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text, pattern_error::kTooComplex);

  // Captures add no level.
  auto captured = FindPatternMatch(Repeat("a", 32), Repeat("(a)", 32), 0);
  ASSERT_TRUE(captured);
  // `level` on the matcher counts captures, not nesting, so it is 32 here.
  EXPECT_EQ(captured->matcher.level, 32);
}

// The subject has 33 letters, so only the number of captures can stop the match. Position captures
// "()" take no text but use up a slot each, so 33 of them fail on a one-letter subject too.
TEST(PatternMatcher, ThirtyTwoCaptures) {
  auto many = FindPatternMatch(Repeat("a", 33), Repeat("(a)", 33), 0);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().text, pattern_error::kTooManyCaptures);
  auto positions = FindPatternMatch("x", Repeat("()", 33), 0);
  ASSERT_FALSE(positions);
  EXPECT_EQ(positions.error().text, pattern_error::kTooManyCaptures);
}

// The star first takes all three letters, leaving "(a)" to face the "b". After giving one back,
// the capture starts at 2 and "b" matches at 3. A capture left over from a failed try would show
// as a level above 1.
TEST(PatternMatcher, FailedAttemptsUndoTheirCaptures) {
  auto m = FindPatternMatch("aaab", "a*(a)b", 0);
  ASSERT_TRUE(m && m->found);
  ASSERT_EQ(m->matcher.level, 1);
  EXPECT_EQ(m->matcher.captures[0].start, 2);
  EXPECT_EQ(m->matcher.captures[0].length, 1);

  // The second start position begins with no captures of the first.
  auto later = FindPatternMatch("xab", "(a)b", 0);
  ASSERT_TRUE(later && later->found);
  EXPECT_EQ(later->start, 1);
  EXPECT_EQ(later->matcher.level, 1);
  EXPECT_EQ(later->matcher.captures[0].start, 1);
}

TEST(PatternMatcher, AnchorHoldsAtTheStartOfTheSubjectOnly) {
  auto at0 = FindPatternMatch("hello", "^h", 0);
  ASSERT_TRUE(at0 && at0->found);
  // The search starts at 2, where the subject does have an "l", but the anchor refers to position
  // 0. Finding nothing is a valid result, so the value is present and only `found` is false.
  auto later = FindPatternMatch("hello", "^l", 2);
  ASSERT_TRUE(later);
  EXPECT_FALSE(later->found);
  auto none = FindPatternMatch("hhh", "^h", 1);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->found);
}

TEST(PatternMatcher, ClassesAreAsciiOnly) {
  const struct {
    char cl;
    const char* members;
  } classes[] = {
      {'a', "AZaz"},   {'d', "09"},     {'l', "az"},       {'u', "AZ"}, {'s', " \t\n\v\f\r"},
      {'x', "09afAF"}, {'w', "az09AZ"}, {'p', "!/:@[`{~"}, {'g', "!~"}, {'c', "\x01\x1f\x7f"},
  };
  // Subtracting 32 turns the lower-case class letter into its upper-case one, which stands for the
  // complement: 'a' (97) becomes 'A' (65). The casts keep bytes above 127 from turning negative
  // where char is signed.
  for (const auto& c : classes) {
    SCOPED_TRACE(c.cl);
    for (const char* m = c.members; *m != '\0'; ++m) {
      EXPECT_TRUE(MatchClass(static_cast<unsigned char>(*m), static_cast<unsigned char>(c.cl))) << *m;
      EXPECT_FALSE(MatchClass(static_cast<unsigned char>(*m), static_cast<unsigned char>(c.cl - 32))) << *m;
    }
    // High bytes belong to no class, so to every complement.
    EXPECT_FALSE(MatchClass(0xE9, static_cast<unsigned char>(c.cl)));
    EXPECT_TRUE(MatchClass(0xE9, static_cast<unsigned char>(c.cl - 32)));
  }
  // Byte 0 ends the member strings above, so it needs its own check.
  EXPECT_TRUE(MatchClass(0, 'c'));
  EXPECT_FALSE(MatchClass('g', 'p'));
  EXPECT_FALSE(MatchClass(' ', 'g'));
  EXPECT_TRUE(MatchClass('z', 'z'));  // %z is the letter
  EXPECT_FALSE(MatchClass(0, 'z'));
  EXPECT_TRUE(MatchClass('.', '.'));
}

// ClassEnd gives the index just past the set, so *end - 1 is its closing bracket. In "[]]" the
// first "]" is a member and the end is 3. In "[#-%]" the "%" closes a range and escapes nothing,
// so the "]" after it still ends the set.
TEST(PatternMatcher, SetsReadOneRuleForMatchingAndForTheirEnd) {
  const struct {
    const char* set;
    const char* in;
    const char* out;
  } sets[] = {
      {"[]]", "]", "a["},  {"[^]]", "a[", "]"},    {"[a-c]", "abc", "d-`"},
      {"[a-]", "a-", "b"}, {"[%a-]", "x-", "1"},   {"[]-a]", "]^a", "b\\"},
      {"[%]]", "]", "%"},  {"[^%d%s]", "x", "1 "}, {"[#-%]", "#$%", "&a"},  // a range that ends in "%"
  };
  for (const auto& s : sets) {
    SCOPED_TRACE(s.set);
    const std::string_view set(s.set);
    auto end = ClassEnd(set, 0);
    ASSERT_TRUE(end);
    ASSERT_EQ(*end, static_cast<std::int64_t>(set.size()));
    for (const char* c = s.in; *c != '\0'; ++c)
      EXPECT_TRUE(MatchBracketClass(static_cast<unsigned char>(*c), set, 0, *end - 1)) << *c;
    for (const char* c = s.out; *c != '\0'; ++c)
      EXPECT_FALSE(MatchBracketClass(static_cast<unsigned char>(*c), set, 0, *end - 1)) << *c;
  }
  // These never close: in "[]" and "[^]" the bracket counts as a member, and in "[%]" it is
  // escaped.
  for (const char* bad : {"[", "[]", "[^]", "[a", "[%]", "[a%"}) {
    SCOPED_TRACE(bad);
    auto end = ClassEnd(bad, 0);
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error(), pattern_error::kMissingBracket);
  }
  auto percent = ClassEnd("%", 0);
  ASSERT_FALSE(percent);
  EXPECT_EQ(percent.error(), pattern_error::kEndsWithPercent);
}

TEST(PatternMatcher, PathologicalPatternsStopAtTheStepAllowance) {
  const std::string subject(100'000, 'a');
  MatchSteps steps;
  steps.limit = 5'000'000;
  // Each star can give back letters one at a time and no "b" ever comes, so the combinations grow
  // far past any allowance. Fifty items stay well below the 200 levels, whose error has the same
  // text.
  auto m = FindPatternMatch(subject, Repeat("a*", 50) + "b", 0, steps);
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().text, pattern_error::kTooComplex);
  // The one step that goes over the limit may still be counted.
  EXPECT_LE(steps.used, steps.limit + 1);

  // The same allowance is plenty for ordinary work on the same subject.
  MatchSteps ordinary;
  // `used` adds up in the object, so this search needs its own allowance and not the spent one.
  ordinary.limit = 5'000'000;
  auto word = FindPatternMatch(subject + " end", "%s(%a+)$", 0, ordinary);
  ASSERT_TRUE(word && word->found);
}

}  // namespace
}  // namespace tarvo
