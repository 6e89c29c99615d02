// Display-name rule.
#include "reference/display_name.h"

#include "base/text.h"
#include "base/utf8.h"

namespace tarvo {

Result<std::string> ValidateDisplayName(std::string_view name) {
  std::string_view trimmed = TrimSpace(name);
  if (trimmed.empty()) return Fail(kDisplayNameEmpty, "name must not be empty");
  if (RuneCount(trimmed) > kDisplayNameMaxRunes)
    return Fail(kDisplayNameTooLong, "name must be at most 64 characters long");
  // An invalid byte reads as U+FFFD, which is allowed.
  if (HasControlChar(trimmed)) return Fail(kDisplayNameControl, "name must not contain control characters");
  return std::string(trimmed);
}

}  // namespace tarvo
