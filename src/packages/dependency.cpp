// Dependency entries.
#include "packages/dependency.h"

#include <fmt/format.h>

#include "packages/identifier.h"
#include "packages/version.h"

namespace tarvo {

// Joins the two parts without checking either, so the text reads back as the same value only when
// both are well formed; CheckDependencyText in manifest.cpp builds its round trip on this.
std::string ExtensionDependency::String() const { return ID + "@" + Constraint; }

bool ExtensionDependency::Accepts(std::string_view version) const {
  auto range = ParseVersionRange(Constraint);
  auto v = ParseVersion(version);
  return range && v && range->Accepts(*v);
}

Result<ExtensionDependency> ParseDependency(std::string_view text) {
  // Any earlier "@" stays in the identifier, where ValidateExtensionId refuses it: "a.b@c@1" gives
  // the id "a.b@c" and fails on its "@".
  const std::size_t at = text.rfind('@');
  if (at == std::string_view::npos)
    return Fail(kDependencyNoAt, fmt::format("dependency \"{}\" must be written as id@constraint", text));
  const std::string_view id = text.substr(0, at);
  const std::string_view constraint = text.substr(at + 1);
  if (auto ok = ValidateExtensionId(id); !ok) return Fail(std::move(ok).error());
  if (auto range = ParseVersionRange(constraint); !range) return Fail(std::move(range).error());
  return ExtensionDependency{std::string(id), std::string(constraint)};
}

}  // namespace tarvo
