// The engine's own Lua pattern matcher, behind string.find, match, gmatch
// and gsub in every sandbox state. It speaks the Lua 5.2 pattern language
// on bytes, ASCII classes only, and is bounded: 32 captures, 200 nested
// quantifier attempts, and a step allowance per library call so that no
// pattern can run for long inside one C call.
//
//   MatchSteps steps;
//   auto m = FindPatternMatch("hello", "(l)(l)", 0, steps);
//   // m->found, m->start == 2, m->end == 4, m->matcher.level == 2
//
// Where it departs from the stock library: "^" anchors at offset 0 of the
// subject only, whatever the start offset; %z is the letter z and %0 the
// character 0; a back reference to a position capture is an error; %bxy
// may be followed by "*", "+", "-" or "?" (greedy without give-back,
// lazy, optional); "missing arguments to '%b'" is reported only while
// subject text remains.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "extensions/host/script_error.h"

namespace tarvo {

inline constexpr int kMaxPatternCaptures = 32;
inline constexpr int kMaxMatchDepth = 200;

// Capture lengths that are not lengths.
inline constexpr std::int64_t kCaptureOpen = -1;
inline constexpr std::int64_t kCapturePosition = -2;

// Steps one library call may spend when no instruction budget bounds it
// (about a third of a second of matching).
inline constexpr std::int64_t kMaxMatchStepsPerCall = 50'000'000;

// The texts of the matcher's EngineErrors.
namespace pattern_error {
inline constexpr std::string_view kMissingBracket = "malformed pattern (missing ']')";
inline constexpr std::string_view kEndsWithPercent = "malformed pattern (ends with '%')";
inline constexpr std::string_view kBalanceArguments = "malformed pattern (missing arguments to '%b')";
inline constexpr std::string_view kFrontierBracket = "missing '[' after '%f' in pattern";
inline constexpr std::string_view kTooComplex = "pattern too complex";
inline constexpr std::string_view kTooManyCaptures = "too many captures";
inline constexpr std::string_view kInvalidPatternCapture = "invalid pattern capture";
inline constexpr std::string_view kInvalidCaptureIndex = "invalid capture index";
inline constexpr std::string_view kPositionBackReference = "cannot use position capture in back reference";
inline constexpr std::string_view kUnfinishedCapture = "unfinished capture";
}  // namespace pattern_error

// The work allowance of one library call, shared by all its searches.
// Every character test and every match attempt is one step; past the
// limit the search fails with "pattern too complex".
struct MatchSteps {
  std::int64_t limit = kMaxMatchStepsPerCall;
  std::int64_t used = 0;

  bool Exceeded() const { return used > limit; }
};

struct PatternCapture {
  std::int64_t start = 0;   // 0-based offset into the subject
  std::int64_t length = 0;  // or kCaptureOpen / kCapturePosition
};

// The state of one match attempt at one start position.
struct PatternMatcher {
  std::string_view source;
  std::string_view pattern;                                    // without the anchoring "^"
  int level = 0;                                               // captures opened so far
  std::array<PatternCapture, kMaxPatternCaptures> captures{};  // the first `level` are in use
  int depth = 0;
  MatchSteps* steps = nullptr;
  std::string_view error;  // the first failure's text; empty while none

  // Matches pattern[p..] against source[s..]: the end offset of the
  // match, or -1 when there is none or `error` was set.
  std::int64_t Match(std::int64_t s, std::int64_t p);

 private:
  std::int64_t Body(std::int64_t s, std::int64_t p);
  std::int64_t StartCapture(std::int64_t s, std::int64_t p, std::int64_t what);
  std::int64_t EndCapture(std::int64_t s, std::int64_t p);
  std::int64_t MaxExpand(std::int64_t s, std::int64_t p, std::int64_t ep);
  std::int64_t MinExpand(std::int64_t s, std::int64_t p, std::int64_t ep);
  std::int64_t MatchBalance(std::int64_t s, std::int64_t p);
  std::int64_t ClassEndOf(std::int64_t p);
  bool SingleMatch(std::int64_t s, std::int64_t p, std::int64_t ep);
  bool Step();
  std::int64_t Fail(std::string_view text);
};

// Whether byte c belongs to the class letter cl (a, c, d, g, l, p, s, u,
// w, x, their capitals for the complement); any other cl stands for itself.
bool MatchClass(unsigned char c, unsigned char cl);

// Whether c belongs to the set pattern[open..close], where pattern[open]
// is "[" and pattern[close] its closing "]".
bool MatchBracketClass(unsigned char c, std::string_view pattern, std::int64_t open, std::int64_t close);

// The offset just past the single-character class at pattern[p] (a
// character, ".", a "%" escape or a set), or the error text of a
// malformed one.
Expected<std::int64_t, std::string_view> ClassEnd(std::string_view pattern, std::int64_t p);

struct PatternMatch {
  bool found = false;
  std::int64_t start = 0;  // 0-based, of the first match
  std::int64_t end = 0;    // exclusive
  PatternMatcher matcher;  // holds the captures of the match
};

// The first match at or after offset `start`, trying every offset up to
// and including the length of the subject. Matches nothing for an
// anchored pattern when start is not 0.
Expected<PatternMatch, EngineError> FindPatternMatch(std::string_view source, std::string_view pattern,
                                                     std::int64_t start, MatchSteps& steps);

// The same search into a caller's PatternMatch, for loops that search
// many times: nothing of the 32 capture slots is cleared or copied.
Expected<void, EngineError> FindPatternMatchInto(std::string_view source, std::string_view pattern, std::int64_t start,
                                                 MatchSteps& steps, PatternMatch& result);
Expected<PatternMatch, EngineError> FindPatternMatch(std::string_view source, std::string_view pattern,
                                                     std::int64_t start);

}  // namespace tarvo
