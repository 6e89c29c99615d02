// The names of the extension API that are ours to choose: Lua keys and
// words that scripts write, and the words our messages use for kinds. Once
// a package ships using one, it cannot change, so they all live here.
//
//   tarvo.modulation{name = "FM", sampleRate = 48000, resampleAudio = false,
//                    modulate = function(ctx) ... end,
//                    inputs = {{type = "image", id = "picture", extensions = {"png"}}}}
#pragma once

#include <string_view>

namespace tarvo::api_names {

// Modulation keys. The first two read as the JSON names of the fields
// they fill; `modulate` is the block function's second name, used only
// when `process` holds no function.
inline constexpr std::string_view kSampleRateKey = "sampleRate";
inline constexpr std::string_view kResampleKey = "resampleAudio";
inline constexpr std::string_view kAltBlockFunctionKey = "modulate";

// An input table's second name for its accept list, as the definition's
// JSON calls it.
inline constexpr std::string_view kAltAcceptKey = "extensions";

// The further audio word of the input kinds and the further word that
// means "no input" (beside "none").
inline constexpr std::string_view kExtraAudioWord = "microphone";
inline constexpr std::string_view kExtraNoInputWord = "nothing";

// The further control type spellings: the canonical word itself for
// CHECKBOX, and the usual widget name for CHOICE.
inline constexpr std::string_view kExtraCheckboxSpelling = "checkbox";
inline constexpr std::string_view kExtraChoiceSpelling = "dropdown";

// What control and input ids must match in full (on top of the 64-byte
// limit): a Lua identifier without the keywords' restriction, so that a
// script can write ctx:controls().target_db.
inline constexpr std::string_view kIdentifierPattern = "[A-Za-z_][A-Za-z0-9_]*";

// Kind words of messages and of the name check.
inline constexpr std::string_view kModulationWord = "modulation";
inline constexpr std::string_view kAddOnWord = "add-on";
inline constexpr std::string_view kActionWord = "action";
inline constexpr std::string_view kThemeWord = "theme";
// How the unknown-key message names a theme's font table.
inline constexpr std::string_view kFontTableWord = "font table";

// The tarvo table's entries whose names are ours: the API level a script
// can read and the check it can call (tarvo.requireApiLevel(1)), and the
// second names of tarvo.modulation and tarvo.addon.
inline constexpr std::string_view kApiLevelEntry = "apiLevel";
inline constexpr std::string_view kApiLevelCheckEntry = "requireApiLevel";
inline constexpr int kApiLevel = 1;  // the level manifests declare in `api`
inline constexpr std::string_view kSecondModulationEntry = "modulator";
inline constexpr std::string_view kSecondAddOnEntry = "audioAddon";

// require specs, matched in full: a module name is dot-separated pieces
// of letters, digits, "_" and "-" starting with a letter or "_" (the
// manifest's export-name rule); a cross-package spec is a package
// identifier, ":" and a module name. The identifier part takes capitals
// too, so that "Example.Pkg:level" is refused as not installed (the
// lookup is exact) instead of as malformed.
inline constexpr std::string_view kModuleNamePattern = "[A-Za-z_][A-Za-z0-9_-]*(?:\\.[A-Za-z_][A-Za-z0-9_-]*)*";
inline constexpr std::string_view kCrossPackagePattern =
    "([A-Za-z0-9._-]+):([A-Za-z_][A-Za-z0-9_-]*(?:\\.[A-Za-z_][A-Za-z0-9_-]*)*)";

// The registry field of a state's module cache.
inline constexpr const char* kModuleCacheKey = "tarvo.module_cache";

// The call name of a package's entry run (the phase of its ScriptError).
inline constexpr std::string_view kEntryCallName = "entry";

}  // namespace tarvo::api_names
