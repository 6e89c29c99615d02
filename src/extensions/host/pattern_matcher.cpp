// The bounded pattern matcher. The structure follows the Lua 5.2 matcher
// (recursion only where a quantifier tries the rest of the pattern, or a
// capture must be undone), with offsets instead of pointers so that no
// read ever depends on a terminating NUL.
#include "extensions/host/pattern_matcher.h"

#include <cstring>
#include <string>

namespace tarvo {
namespace {

// Matches by backtracking over byte offsets. FindPatternMatchInto strips a leading "^" and calls
// Match at one start offset after another; Match guards depth and steps, then Body walks the
// pattern in a loop and calls Match again where a quantifier has alternatives. Captures recurse
// into Body so that they can be undone on failure. The first error stays in `error`, and since it
// also comes back as kNoMatch, code that would try an alternative must look at `error` first.
constexpr std::int64_t kNoMatch = -1;

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsUpper(unsigned char c) { return c >= 'A' && c <= 'Z'; }

// No range check: callers compare the offset with the size first. The cast keeps bytes above 127
// positive for the comparisons in classes and ranges.
unsigned char At(std::string_view s, std::int64_t i) {
  return static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
}

}  // namespace

bool MatchClass(unsigned char c, unsigned char cl) {
  const unsigned char lower = IsUpper(cl) ? static_cast<unsigned char>(cl + ('a' - 'A')) : cl;
  bool res = false;
  switch (lower) {
    case 'a':
      res = IsAlpha(c);
      break;
    case 'c':
      res = c < 32 || c == 127;
      break;
    case 'd':
      res = IsDigit(c);
      break;
    case 'g':
      res = c >= 33 && c <= 126;
      break;
    case 'l':
      res = c >= 'a' && c <= 'z';
      break;
    case 'p':
      res = c >= 33 && c <= 126 && !IsAlpha(c) && !IsDigit(c);
      break;
    case 's':
      res = c == ' ' || (c >= 9 && c <= 13);
      break;
    case 'u':
      res = IsUpper(c);
      break;
    case 'w':
      res = IsAlpha(c) || IsDigit(c);
      break;
    case 'x':
      res = IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      break;
    default:
      // Compares with `cl`, not `lower`, and skips the complement below: "%B" matches just "B",
      // and "%." a full stop.
      return cl == c;
  }
  // Bytes above 127 are in no class, so they belong to the complements: 0xE9 matches "%A" and
  // "%W".
  return IsUpper(cl) ? !res : res;
}

// Sets are read item by item with one rule, both here and in ClassEnd: a
// "%" escape is two characters; a character, "-" and a character other
// than "]" are a range; anything else is one character.
bool MatchBracketClass(unsigned char c, std::string_view pattern, std::int64_t open, std::int64_t close) {
  bool sig = true;
  std::int64_t q = open + 1;
  if (q < close && At(pattern, q) == '^') {
    sig = false;
    ++q;
  }
  while (q < close) {
    const unsigned char ch = At(pattern, q);
    if (ch == '%') {
      if (q + 1 < close && MatchClass(c, At(pattern, q + 1))) return sig;
      q += 2;
    } else if (q + 2 < close && At(pattern, q + 1) == '-') {
      if (ch <= c && c <= At(pattern, q + 2)) return sig;
      q += 3;
    } else {
      if (ch == c) return sig;
      ++q;
    }
  }
  return !sig;
}

// Needs p inside the pattern. For "[a-z]+" at 0, the range moves q from 1 to 4, where "]" gives 5,
// the offset of the "+".
Expected<std::int64_t, std::string_view> ClassEnd(std::string_view pattern, std::int64_t p) {
  const auto n = static_cast<std::int64_t>(pattern.size());
  const unsigned char ch = At(pattern, p);
  if (ch == '%') {
    if (p + 1 >= n) return std::unexpected(pattern_error::kEndsWithPercent);
    return p + 2;
  }
  if (ch != '[') return p + 1;
  std::int64_t q = p + 1;
  if (q < n && At(pattern, q) == '^') ++q;
  // A "]" in first place, also after "^", is a member and not the end: "[]]" is a set holding "]".
  for (bool first = true;; first = false) {
    if (q >= n) return std::unexpected(pattern_error::kMissingBracket);
    const unsigned char item = At(pattern, q);
    if (item == ']' && !first) return q + 1;
    if (item == '%') {
      if (q + 1 >= n) return std::unexpected(pattern_error::kMissingBracket);
      q += 2;
    } else if (q + 2 < n && At(pattern, q + 1) == '-' && At(pattern, q + 2) != ']') {
      q += 3;
    } else {
      ++q;
    }
  }
}

// Keeps the first text, so an error met while unwinding cannot replace the cause.
std::int64_t PatternMatcher::Fail(std::string_view text) {
  if (error.empty()) error = text;
  return kNoMatch;
}

bool PatternMatcher::Step() {
  // Exactly `limit` steps succeed; the next one fails.
  if (++steps->used > steps->limit) {
    Fail(pattern_error::kTooComplex);
    return false;
  }
  return true;
}

std::int64_t PatternMatcher::ClassEndOf(std::int64_t p) {
  auto end = ClassEnd(pattern, p);
  if (!end) return Fail(end.error());
  return *end;
}

// Tests one subject byte against the class pattern[p..ep). False can mean the end of the subject,
// a mismatch or spent steps; only the last sets `error`.
bool PatternMatcher::SingleMatch(std::int64_t s, std::int64_t p, std::int64_t ep) {
  if (s >= static_cast<std::int64_t>(source.size())) return false;
  if (!Step()) return false;
  const unsigned char c = At(source, s);
  switch (At(pattern, p)) {
    case '.':
      return true;
    case '%':
      return MatchClass(c, At(pattern, p + 1));
    case '[':
      return MatchBracketClass(c, pattern, p, ep - 1);
    default:
      return At(pattern, p) == c;
  }
}

// The entry for each alternative of a quantifier. `depth` counts the attempts now nested, not the
// total, so a long run of failed alternatives costs steps but no depth.
std::int64_t PatternMatcher::Match(std::int64_t s, std::int64_t p) {
  if (!error.empty()) return kNoMatch;
  if (depth >= kMaxMatchDepth) return Fail(pattern_error::kTooComplex);
  if (!Step()) return kNoMatch;
  ++depth;
  const std::int64_t r = Body(s, p);
  --depth;
  return error.empty() ? r : kNoMatch;
}

// Calls Body directly, outside the depth count; the limit on `level` bounds this recursion
// instead. On failure the slot is released for the next alternative. A position capture is
// complete at once, as its length is not kCaptureOpen.
std::int64_t PatternMatcher::StartCapture(std::int64_t s, std::int64_t p, std::int64_t what) {
  if (level >= kMaxPatternCaptures) return Fail(pattern_error::kTooManyCaptures);
  captures[static_cast<std::size_t>(level)] = {s, what};
  ++level;
  const std::int64_t r = Body(s, p);
  if (r == kNoMatch) --level;
  return r;
}

// Closes the innermost open capture: in "((a)b)" the first ")" ends capture 2. If the rest fails
// the capture is reopened, because another alternative may close it elsewhere, as "(a-)b" does on
// "aab" after each "a".
std::int64_t PatternMatcher::EndCapture(std::int64_t s, std::int64_t p) {
  int l = level - 1;
  while (l >= 0 && captures[static_cast<std::size_t>(l)].length != kCaptureOpen) --l;
  if (l < 0) return Fail(pattern_error::kInvalidPatternCapture);
  auto& cap = captures[static_cast<std::size_t>(l)];
  cap.length = s - cap.start;
  const std::int64_t r = Body(s, p);
  if (r == kNoMatch) cap.length = kCaptureOpen;
  return r;
}

// Takes as many as fit, then gives back one at a time. For "a*ab" on "aaab", i starts at 3, where
// "ab" fails on "b"; at 2 it matches and the end is 4. `ep` is the quantifier's offset, so the
// rest starts at ep + 1. For "+", Body passes s + 1, so the first character is never given back.
std::int64_t PatternMatcher::MaxExpand(std::int64_t s, std::int64_t p, std::int64_t ep) {
  std::int64_t i = 0;
  while (SingleMatch(s + i, p, ep)) ++i;
  // The loop also stops when steps run out.
  if (!error.empty()) return kNoMatch;
  for (; i >= 0; --i) {
    const std::int64_t r = Match(s + i, ep + 1);
    if (r != kNoMatch || !error.empty()) return r;
  }
  return kNoMatch;
}

// Tries the rest first and takes one more character only when that fails: "a-b" on "aab" tries
// offsets 0, 1 and 2 and ends at 3.
std::int64_t PatternMatcher::MinExpand(std::int64_t s, std::int64_t p, std::int64_t ep) {
  for (;;) {
    const std::int64_t r = Match(s, ep + 1);
    if (r != kNoMatch || !error.empty()) return r;
    if (!SingleMatch(s, p, ep)) return kNoMatch;
    ++s;
  }
}

// The end of the balanced group %bxy (x, y at pattern[p], pattern[p + 1])
// that starts at s, or -1.
std::int64_t PatternMatcher::MatchBalance(std::int64_t s, std::int64_t p) {
  const auto n = static_cast<std::int64_t>(source.size());
  const unsigned char open = At(pattern, p);
  const unsigned char close = At(pattern, p + 1);
  if (s >= n || At(source, s) != open) return kNoMatch;
  int depth_count = 1;
  while (++s < n) {
    if (!Step()) return kNoMatch;
    const unsigned char c = At(source, s);
    // The closing byte is tested first, so that with equal delimiters the second one ends the
    // group instead of nesting. With "%b()" on "(a(b))c" the count goes 1, 2, 1, 0 and the result
    // is 6.
    if (c == close) {
      if (--depth_count == 0) return s + 1;
    } else if (c == open) {
      ++depth_count;
    }
  }
  return kNoMatch;
}

// Plain items advance s and p in this loop without recursion, so a long literal pattern uses no
// depth.
std::int64_t PatternMatcher::Body(std::int64_t s, std::int64_t p) {
  const auto plen = static_cast<std::int64_t>(pattern.size());
  const auto slen = static_cast<std::int64_t>(source.size());
  for (;;) {
    // Open captures are not checked here: "(a" matches "a" and leaves its capture at kCaptureOpen,
    // so whoever reads the captures must test for that.
    if (p == plen) return s;
    const unsigned char ch = At(pattern, p);
    if (ch == '(') {
      if (p + 1 < plen && At(pattern, p + 1) == ')') return StartCapture(s, p + 2, kCapturePosition);
      return StartCapture(s, p + 1, kCaptureOpen);
    }
    if (ch == ')') return EndCapture(s, p + 1);
    // "$" is special only as the last pattern character; elsewhere it falls through to the
    // single-character code as a literal.
    if (ch == '$' && p + 1 == plen) return s == slen ? s : kNoMatch;
    if (ch == '%' && p + 1 < plen) {
      const unsigned char next = At(pattern, p + 1);
      if (next == 'b') {
        if (s >= slen) return kNoMatch;
        if (p + 3 >= plen) return Fail(pattern_error::kBalanceArguments);
        std::int64_t e = MatchBalance(s, p + 2);
        if (e == kNoMatch) return kNoMatch;
        const std::int64_t q = p + 4;
        const unsigned char sign = q < plen ? At(pattern, q) : 0;
        if (sign == '*' || sign == '+') {
          for (std::int64_t more; (more = MatchBalance(e, p + 2)) != kNoMatch;) e = more;
          if (!error.empty()) return kNoMatch;
          return Match(e, q + 1);
        }
        if (sign == '-') {
          for (;;) {
            const std::int64_t r = Match(e, q + 1);
            if (r != kNoMatch || !error.empty()) return r;
            e = MatchBalance(e, p + 2);
            if (e == kNoMatch) return kNoMatch;
          }
        }
        if (sign == '?') {
          const std::int64_t r = Match(e, q + 1);
          if (r != kNoMatch || !error.empty()) return r;
          return Match(s, q + 1);
        }
        s = e;
        p = q;
        continue;
      }
      if (next == 'f') {
        p += 2;
        if (p >= plen || At(pattern, p) != '[') return Fail(pattern_error::kFrontierBracket);
        const std::int64_t ep = ClassEndOf(p);
        if (ep == kNoMatch) return kNoMatch;
        // Both edges of the subject count as byte 0. "%f[%w]" therefore matches before "hello" at
        // offset 0: 0 is outside the set and "h" inside. Nothing is consumed; only p moves.
        const unsigned char previous = s == 0 ? 0 : At(source, s - 1);
        const unsigned char current = s < slen ? At(source, s) : 0;
        if (MatchBracketClass(previous, pattern, p, ep - 1) || !MatchBracketClass(current, pattern, p, ep - 1))
          return kNoMatch;
        p = ep;
        continue;
      }
      if (next >= '1' && next <= '9') {
        const int l = next - '1';
        // Must come before the length is used: an open capture has a negative marker there, not a
        // size.
        if (l >= level || captures[static_cast<std::size_t>(l)].length == kCaptureOpen)
          return Fail(pattern_error::kInvalidCaptureIndex);
        const PatternCapture cap = captures[static_cast<std::size_t>(l)];
        if (cap.length == kCapturePosition) return Fail(pattern_error::kPositionBackReference);
        // Charges the compared bytes as steps, since one memcmp may cover a long capture; Step
        // then checks the total.
        steps->used += cap.length;
        if (!Step()) return kNoMatch;
        if (slen - s < cap.length ||
            std::memcmp(source.data() + cap.start, source.data() + s, static_cast<std::size_t>(cap.length)) != 0)
          return kNoMatch;
        s += cap.length;
        p += 2;
        continue;
      }
    }
    // A single-character class with an optional quantifier.
    const std::int64_t ep = ClassEndOf(p);
    if (ep == kNoMatch) return kNoMatch;
    const unsigned char suffix = ep < plen ? At(pattern, ep) : 0;
    if (!SingleMatch(s, p, ep)) {
      // Spent steps also give false here and must not be taken for zero repetitions.
      if (!error.empty()) return kNoMatch;
      // These suffixes allow zero repetitions, so the rest is tried at the same s; "+" or no
      // suffix fails.
      if (suffix == '*' || suffix == '?' || suffix == '-') return Match(s, ep + 1);
      return kNoMatch;
    }
    switch (suffix) {
      case '?': {
        // Taking the character is preferred; the second attempt leaves it out.
        const std::int64_t r = Match(s + 1, ep + 1);
        if (r != kNoMatch || !error.empty()) return r;
        return Match(s, ep + 1);
      }
      case '+':
        return MaxExpand(s + 1, p, ep);
      case '*':
        return MaxExpand(s, p, ep);
      case '-':
        return MinExpand(s, p, ep);
      default:
        ++s;
        p = ep;
        continue;
    }
  }
}

// Resets the result first, so a reused PatternMatch reports nothing found after an error. `steps`
// is not reset: a loop of searches draws on one allowance. The matcher keeps views of both texts
// and a pointer to `steps`. `start` must not be negative; one past the subject's length finds
// nothing.
Expected<void, EngineError> FindPatternMatchInto(std::string_view source, std::string_view pattern, std::int64_t start,
                                                 MatchSteps& steps, PatternMatch& result) {
  result.found = false;
  result.start = result.end = 0;
  PatternMatcher& m = result.matcher;
  m.error = {};
  m.source = source;
  m.steps = &steps;
  bool anchored = false;
  if (!pattern.empty() && pattern.front() == '^') {
    anchored = true;
    pattern.remove_prefix(1);
  }
  m.pattern = pattern;
  if (anchored && start != 0) return {};
  const auto slen = static_cast<std::int64_t>(source.size());
  // The end offset is tried too, so an empty pattern or "$" can match there with start equal to
  // end.
  for (std::int64_t s = start; s <= slen; ++s) {
    // A fresh attempt at every start position: no captures or depth carry over.
    m.level = 0;
    m.depth = 0;
    const std::int64_t e = m.Match(s, 0);
    if (!m.error.empty()) return std::unexpected(EngineError{std::string(m.error)});
    if (e != kNoMatch) {
      result.found = true;
      result.start = s;
      result.end = e;
      return {};
    }
    if (anchored) break;
  }
  return {};
}

Expected<PatternMatch, EngineError> FindPatternMatch(std::string_view source, std::string_view pattern,
                                                     std::int64_t start, MatchSteps& steps) {
  PatternMatch result;
  if (auto r = FindPatternMatchInto(source, pattern, start, steps, result); !r) return std::unexpected(r.error());
  return result;
}

// Gives this one search a full default allowance of its own.
Expected<PatternMatch, EngineError> FindPatternMatch(std::string_view source, std::string_view pattern,
                                                     std::int64_t start) {
  MatchSteps steps;
  return FindPatternMatch(source, pattern, start, steps);
}

}  // namespace tarvo
