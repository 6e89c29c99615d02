// Display-name rule.
#include "reference/display_name.h"

#include "base/text.h"
#include "base/utf8.h"

namespace tarvo {
namespace {

bool IsControl(char32_t r) { return r <= 0x1F || (r >= 0x7F && r <= 0x9F); }

}  // namespace

Result<std::string> ValidateDisplayName(std::string_view name) {
  std::string_view trimmed = TrimSpace(name);
  if (trimmed.empty()) return Fail(kDisplayNameEmpty, "name must not be empty");
  if (RuneCount(trimmed) > kDisplayNameMaxRunes)
    return Fail(kDisplayNameTooLong, "name must be at most 64 characters long");
  for (Utf8Iterator it(trimmed); !it.Done();) {
    DecodedRune r = it.Next();
    // An invalid byte reads as U+FFFD, which is allowed.
    if (r.valid && IsControl(r.rune))
      return Fail(kDisplayNameControl, "name must not contain control characters");
  }
  return std::string(trimmed);
}

}  // namespace tarvo
