// Reading JSON answers of the account service.
//
// ParseAnswerJson builds a DOM in which every number with a fraction or an
// exponent is kept as its raw text (a binary value tagged kRawNumberTag),
// so the time-stamp reader sees "1.5e3" as it was written and the record
// readers can refuse it where an integer is due. Parse errors never quote
// the input: an answer may hold credentials.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace tarvo {

inline constexpr std::string_view kJsonSyntax = "account.json_syntax";
inline constexpr std::string_view kJsonType = "account.json_type";

inline constexpr std::uint8_t kRawNumberTag = 0x52;

// Exactly one JSON value, white space around it allowed.
Result<Json> ParseAnswerJson(std::string_view text);

// The text a number was written as: the raw text of a fraction or
// exponent number, the decimal form of an integer. Empty for non-numbers.
std::string RawNumberText(const Json& v);

// The raw JSON text of a DOM value (raw numbers as they were written).
std::string RawJsonText(const Json& v);

}  // namespace tarvo
