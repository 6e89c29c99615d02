// Reading JSON answers of the account service.
//
// ParseAnswerJson builds a DOM in which every number with a fraction or an
// exponent is kept as its raw text (a binary value tagged kRawNumberTag),
// so the time-stamp reader sees "1.5e3" as it was written and the record
// readers can refuse it where an integer is due. Parse errors never quote
// the input: an answer may hold credentials.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace tarvo {

inline constexpr std::string_view kJsonSyntax = "account.json_syntax";
inline constexpr std::string_view kJsonTypeInvalid = "account.json_type";

inline constexpr std::uint8_t kRawNumberTag = 0x52;

// No record nests deeper than a few levels; a deeper answer is refused
// rather than built up in memory.
inline constexpr std::size_t kMaxJsonDepth = 64;

// Exactly one JSON value, white space around it allowed, nested at most
// kMaxJsonDepth levels.
Result<Json> ParseAnswerJson(std::string_view text);

// The text a number was written as: the raw text of a fraction or
// exponent number, the decimal form of an integer. Empty for non-numbers.
std::string RawNumberText(const Json& v);

// The text of a value that should have been a number, for error messages
// and the numeric time-stamp reader: numbers as they were written, other
// scalars as JSON, objects and arrays only by their brackets.
std::string ScalarJsonText(const Json& v);

}  // namespace tarvo
