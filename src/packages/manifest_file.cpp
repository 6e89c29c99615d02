// Reading and writing `extension.properties`.
#include "packages/manifest_file.h"

#include <array>
#include <charconv>
#include <functional>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "packages/dependency.h"
#include "packages/extension_kind.h"

namespace tarvo {

namespace {

// The enumerators index both kKeys and the values array in ParseManifest, and FindKey casts a
// position in kKeys straight to Key. A new key must take the same place in both lists, and both
// array sizes must grow with it.
enum Key { kId, kName, kVersion, kApi, kEntry, kTypes, kDescription, kDependencies, kExports };

constexpr std::array<std::string_view, 9> kKeys{"id",    "name",        "version",      "api",    "entry",
                                                "types", "description", "dependencies", "exports"};

std::optional<Key> FindKey(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (kKeys[i] == key) return static_cast<Key>(i);
  return std::nullopt;
}

enum class EmptyItems { Keep, Drop };

// The items are views into the text behind `value` and last only as long as it does. For "a,,b"
// Keep gives "a", "" and "b", while Drop gives "a" and "b". An empty value gives no items even
// under Keep, so a manifest without types reaches ValidateManifest as an empty list instead of
// failing on an empty token.
std::vector<std::string_view> SplitList(std::string_view value, EmptyItems empty) {
  std::vector<std::string_view> items;
  if (value.empty()) return items;
  for (std::size_t start = 0;;) {
    const std::size_t comma = value.find(',', start);
    const std::string_view item =
        TrimSpace(value.substr(start, comma == std::string_view::npos ? comma : comma - start));
    if (!item.empty() || empty == EmptyItems::Keep) items.push_back(item);
    // Tested after the push, so the piece behind a trailing comma still counts: under Keep, "a,"
    // gives "a" and an empty item.
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

Result<int64_t> ParseApi(std::string_view value) {
  if (value.empty()) return 1;
  int64_t api = 0;
  const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), api);
  // from_chars stops without an error at the first character that is not a digit, so "1x" is
  // caught by the end test. "01" and "-0" parse whole but print as "1" and "0", so only the
  // comparison with the printed form refuses them.
  if (ec != std::errc() || end != value.data() + value.size() || fmt::format("{}", api) != value)
    return Fail(kManifestFileApiInvalid,
                fmt::format("manifest api \"{}\" is not a whole number in plain decimal form", value));
  return api;
}

// Writes "key=a,b,c\n", each item turned into text by `text`.
template <typename Item, typename ToText>
void AppendList(std::string& out, std::string_view key, const std::vector<Item>& items, ToText text) {
  out += key;
  out += '=';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    // std::invoke lets this one helper take a free function, a pointer to a member function or
    // std::identity.
    out += std::invoke(text, items[i]);
  }
  out += '\n';
}

}  // namespace

Result<ExtensionManifest> ParseManifest(std::string_view text) {
  std::array<std::string_view, 9> values{};
  for (std::size_t start = 0;;) {
    const std::size_t lf = text.find('\n', start);
    const std::string_view line = TrimSpace(text.substr(start, lf == std::string_view::npos ? lf : lf - start));
    if (!line.empty() && !line.starts_with('#')) {
      const std::size_t eq = line.find('=');
      if (eq == std::string_view::npos)
        return Fail(kManifestFileNoEquals, fmt::format("manifest line \"{}\" is not key=value", line));
      const std::string_view key = TrimSpace(line.substr(0, eq));
      const std::optional<Key> k = FindKey(key);
      if (!k) return Fail(kManifestFileUnknownKey, fmt::format("unknown manifest key \"{}\"", key));
      // An empty later line wins too: "entry=a.lua" followed by "entry=" leaves the value empty,
      // and the default script is used. From here on a key that never appeared looks the same as
      // an empty one.
      values[*k] = TrimSpace(line.substr(eq + 1));
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }

  auto api = ParseApi(values[kApi]);
  if (!api) return Fail(std::move(api).error());
  const std::string_view entry = values[kEntry].empty() ? kDefaultEntry : values[kEntry];

  std::vector<ExtensionKind> types;
  for (std::string_view item : SplitList(values[kTypes], EmptyItems::Keep)) {
    auto kind = ParseExtensionKind(item);
    if (!kind) return Fail(std::move(kind).error());
    types.push_back(std::move(*kind));
  }
  std::vector<ExtensionDependency> dependencies;
  for (std::string_view item : SplitList(values[kDependencies], EmptyItems::Drop)) {
    auto dep = ParseDependency(item);
    if (!dep) return Fail(std::move(dep).error());
    dependencies.push_back(std::move(*dep));
  }
  std::vector<std::string> exports;
  for (std::string_view item : SplitList(values[kExports], EmptyItems::Drop)) exports.emplace_back(item);

  return ValidateManifest(values[kId], values[kName], values[kVersion], *api, entry, types, values[kDescription],
                          dependencies, exports);
}

std::string ExtensionManifest::Serialize() const {
  std::string out;
  out += fmt::format("id={}\nname={}\nversion={}\napi={}\nentry={}\n", ID, Name, Version, API, Entry);
  AppendList(out, "types", Types, ExtensionKindToken);
  // The optional keys are left out when empty, which loses nothing: ParseManifest gives an absent
  // key an empty value.
  if (!Description.empty()) out += fmt::format("description={}\n", Description);
  if (!Dependencies.empty()) AppendList(out, "dependencies", Dependencies, &ExtensionDependency::String);
  if (!Exports.empty()) AppendList(out, "exports", Exports, std::identity());
  return out;
}

}  // namespace tarvo
