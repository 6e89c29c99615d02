// Package kinds and their manifest tokens.
#include "packages/extension_kind.h"

#include <array>

#include <fmt/format.h>

#include "base/text.h"

namespace tarvo {

// Kinds compare by text alone, so each text here must match the kind column of kDisplayNames, and
// of kTokens where it has a row, letter for letter.
const ExtensionKind ExtensionKind::THEME("THEME");
const ExtensionKind ExtensionKind::LIBRARY("LIBRARY");
const ExtensionKind ExtensionKind::PRESET("PRESET");
const ExtensionKind ExtensionKind::MODULATION("MODULATION");
const ExtensionKind ExtensionKind::AUDIO_ADDON("AUDIO_ADDON");
const ExtensionKind ExtensionKind::ACTION("ACTION");

namespace {

// Literals only, so the tables are ready before any dynamic initialiser.
constexpr std::array<ExtensionKindDisplayName, 6> kDisplayNames{{
    {"THEME", "Theme"},
    {"LIBRARY", "Library"},
    {"PRESET", "Preset"},
    {"MODULATION", "Modulation"},
    {"AUDIO_ADDON", "Audio Add-on"},
    {"ACTION", "Action"},
}};

struct TokenRow {
  // Must be lower case with hyphens: ParseExtensionKind normalises its input before comparing, so
  // a row holding "_" or a capital could never match.
  std::string_view token;
  std::string_view kind;
};

// Tokens accepted when reading, after normalisation. The first row of a
// kind is the one written.
constexpr std::array<TokenRow, 7> kTokens{{
    {"modulation", "MODULATION"},
    {"audio-addon", "AUDIO_ADDON"},
    {"audio-add-on", "AUDIO_ADDON"},
    {"theme", "THEME"},
    {"action", "ACTION"},
    {"tool", "ACTION"},
    {"library", "LIBRARY"},
}};

// The pointer leads into the constant table and stays valid for the whole run; null means the kind
// is unknown, which is how IsKnown tells.
const ExtensionKindDisplayName* FindDisplayName(std::string_view kind) {
  for (const auto& row : kDisplayNames)
    if (row.kind == kind) return &row;
  return nullptr;
}

}  // namespace

std::span<const ExtensionKindDisplayName> ExtensionKindDisplayNames() { return kDisplayNames; }

std::string_view ExtensionKind::DisplayName() const {
  const ExtensionKindDisplayName* row = FindDisplayName(text_);
  return row ? row->display_name : std::string_view();
}

bool ExtensionKind::IsKnown() const { return FindDisplayName(text_) != nullptr; }

Result<ExtensionKind> ParseExtensionKind(std::string_view token) {
  std::string hyphenated(token);
  // "Audio_Add_On" becomes "Audio-Add-On" here and "audio-add-on" after folding, and so reads as
  // AUDIO_ADDON.
  for (char& c : hyphenated)
    if (c == '_') c = '-';
  const std::string normal = LowerSimple(hyphenated);
  for (const TokenRow& row : kTokens)
    if (row.token == normal) return ExtensionKind(row.kind);
  return Fail(kExtensionKindUnknown, fmt::format("unknown package type \"{}\"", token));
}

std::string ExtensionKindToken(const ExtensionKind& kind) {
  // Row order decides which alias is written: ACTION meets "action" before "tool", so a manifest
  // read with "tool" is written with "action".
  for (const TokenRow& row : kTokens)
    if (row.kind == kind.Text()) return std::string(row.token);
  // PRESET has no token row and ends up here as "preset", a token ParseExtensionKind does not take
  // back.
  return LowerSimple(kind.Text());
}

}  // namespace tarvo
