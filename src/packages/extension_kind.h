// Package kinds: what an extension package contributes (a theme, a
// library, a modulation, an audio add-on, an action), named in the
// `types` line of its manifest.
//
//   auto kind = ParseExtensionKind("AUDIO_ADDON");     // AUDIO_ADDON
//   std::string token = ExtensionKindToken(*kind);     // "audio-addon"
//   std::string_view shown = kind->DisplayName();      // "Audio Add-on"
//
// A kind is a text value: it may hold any text taken from outside (a
// catalog record, the package form) until it is checked. It is known
// exactly when ExtensionKindDisplayNames has a row for it.
#pragma once

#include <compare>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvo {

class ExtensionKind {
 public:
  ExtensionKind() = default;
  explicit ExtensionKind(std::string_view text) : text_(text) {}

  const std::string& Text() const { return text_; }
  bool Empty() const { return text_.empty(); }

  // The display name from ExtensionKindDisplayNames; empty for an unknown
  // kind. Never fails.
  std::string_view DisplayName() const;
  // Whether ExtensionKindDisplayNames holds the kind (PRESET included).
  bool IsKnown() const;

  friend bool operator==(const ExtensionKind& a, const ExtensionKind& b) = default;
  friend bool operator==(const ExtensionKind& a, std::string_view b) { return a.text_ == b; }
  friend std::strong_ordering operator<=>(const ExtensionKind& a, const ExtensionKind& b) {
    return a.text_ <=> b.text_;
  }

  // The six kinds. Ordinary globals: do not read them from another
  // global's initialiser (build the kind from its text there).
  static const ExtensionKind THEME;
  static const ExtensionKind LIBRARY;
  static const ExtensionKind PRESET;  // known, but no package may declare it
  static const ExtensionKind MODULATION;
  static const ExtensionKind AUDIO_ADDON;
  static const ExtensionKind ACTION;

 private:
  std::string text_;
};

struct ExtensionKindDisplayName {
  std::string_view kind;
  std::string_view display_name;
};

// The fixed table of the six kinds and their display names; also the set
// of known kinds.
std::span<const ExtensionKindDisplayName> ExtensionKindDisplayNames();

inline constexpr std::string_view kExtensionKindUnknown = "extension_kind.unknown";

// Reads one manifest token, already cut out of the `types` line and
// trimmed by the caller (nothing is trimmed here). Underscores become
// hyphens and the token is folded by the Unicode simple lower-case
// mapping, then matched exactly: "modulation", "audio-addon" (also
// "audio-add-on"), "theme", "action" or "tool", "library". Anything else,
// "preset" included, fails with kExtensionKindUnknown quoting the token
// as it was passed in.
Result<ExtensionKind> ParseExtensionKind(std::string_view token);

// The manifest token of a declarable kind ("audio-addon" for AUDIO_ADDON);
// any other value, PRESET included, is returned in lower case with its
// underscores kept. Never fails.
std::string ExtensionKindToken(const ExtensionKind& kind);

}  // namespace tarvo
