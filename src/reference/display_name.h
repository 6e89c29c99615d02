// The one rule for the human-readable name of a station or transmitter.
//
//   auto name = ValidateDisplayName("  Alpha  ");   // "Alpha"
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvo {

inline constexpr std::size_t kDisplayNameMaxRunes = 64;

inline constexpr std::string_view kDisplayNameEmpty = "display_name.empty";
inline constexpr std::string_view kDisplayNameTooLong = "display_name.too_long";
inline constexpr std::string_view kDisplayNameControl = "display_name.control_char";

// Trims Unicode White_Space at both ends, then fails when nothing is left,
// when more than 64 code points remain (an invalid byte counts as one), or
// at the first C0 control or U+007F..U+009F, in that order. Returns the
// trimmed name. Invalid bytes inside the name are kept: every JSON writer
// goes through DumpJson, which replaces them.
Result<std::string> ValidateDisplayName(std::string_view name);

}  // namespace tarvo
