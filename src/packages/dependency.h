// A package's dependency on another package: the identifier of the
// package whose exported modules it imports, and a version constraint.
// Its text form is "<id>@<constraint>".
//
//   auto dep = ParseDependency("example.shared-math@^1.0.0");
//   dep->ID;                 // "example.shared-math"
//   dep->Accepts("1.4.2");   // true
//   dep->String();           // the text again
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvo {

struct ExtensionDependency {
  std::string ID;          // as written
  std::string Constraint;  // as written; may be empty (accepts any release)

  // ID, "@" and Constraint.
  std::string String() const;

  // Whether the version text satisfies the constraint; false when either
  // does not parse. The identifier plays no part.
  bool Accepts(std::string_view version) const;

  bool operator==(const ExtensionDependency&) const = default;
};

inline constexpr std::string_view kDependencyNoAt = "dependency.no_at";

// Cuts the text at its last "@": the identifier before it must pass
// ValidateExtensionId as written, the constraint after it must parse with
// ParseVersionRange (their errors are passed on). Both parts are kept
// untrimmed; the caller trims the entry as a whole.
Result<ExtensionDependency> ParseDependency(std::string_view text);

}  // namespace tarvo
