// The pattern functions of sandbox states: string.find, match, gmatch and
// gsub on the engine's bounded matcher (pattern_matcher.h), installed over
// the stock ones by OpenSandboxLibraries.
//
//   ReplaceStringLibrary(L);  // right after the string library is opened
//   // ("hello"):find("l+") -> 3, 4;   ("ab"):gsub("", "-") -> "-a-b-", 3
//
// Besides the matcher's own differences from the stock library:
//   - gmatch collects every match when it is called, so pattern errors
//     surface there; an anchored pattern yields at most one match;
//   - gsub reads a table replacement with a raw get; a replacement value
//     that is neither text nor number (true, a table, a function) keeps
//     the match; numbers are written by FormatNumberText; position
//     captures reach a replacement as the empty text; %1 needs a capture;
//     an error in a replacement function is raised again with the gsub
//     call's position in front.
//
// Bounds: matching steps, scanned and written bytes are charged to the
// state's armed budget (kMatchStepsPerInstruction steps per instruction),
// so a catastrophic pattern ends the call with the budget's error; a call
// without a limit may spend kMaxMatchStepsPerCall steps before it fails
// with "pattern too complex". The text gsub builds may not outgrow the
// state's free memory.
#pragma once

#include <string>
#include <string_view>

#include <lua.hpp>

#include "extensions/host/pattern_matcher.h"

namespace tarvo {

// Matching steps that cost one instruction of the budget.
inline constexpr std::int64_t kMatchStepsPerInstruction = 2;
// Bytes scanned by a plain search, or copied into a gsub result, that
// count as one matching step.
inline constexpr std::int64_t kBytesPerMatchStep = 16;

// Texts of the string functions' own failures, raised in their
// EngineError form.
namespace pattern_error {
inline constexpr std::string_view kUnfinishedResult = "unfinished capture in match result";
inline constexpr std::string_view kReplacementPercent = "invalid use of '%' in replacement string";
inline constexpr std::string_view kReplacementIndex = "invalid capture index in replacement string";
inline constexpr std::string_view kReplacementUnfinished = "unfinished capture in replacement string";
inline constexpr std::string_view kResultTooLarge = "not enough memory for the result";
}  // namespace pattern_error

// Sets string.find, match, gmatch and gsub, in this order; leaves the
// stack as it found it.
void ReplaceStringLibrary(lua_State* state);

// Pushes the captures of a match for find and match: texts, position
// captures as the number start + 1; with no captures, the whole match
// when `whole_if_none` (match) and nothing otherwise (find). Returns how
// many values it pushed. Raises for a capture still open.
int PushCaptures(lua_State* state, std::string_view source, const PatternMatcher& matcher, std::int64_t start,
                 std::int64_t end, bool whole_if_none);

// The text of a number inserted by gsub: whole numbers strictly between
// -1e15 and 1e15 without fraction or exponent (-0 as "0"), others as
// "%.14g"; "+Inf", "-Inf", "NaN".
std::string FormatNumberText(double x);

}  // namespace tarvo
