// Codes of the errors that declaration parsing returns, one per failure
// family. The registration functions raise the message inside the
// declaring script; callers and tests that hold the error value branch on
// the code.
//
//   auto def = ParseModulation(L, 1);
//   if (!def && def.error().code == kDeclUnknownKey) ...
#pragma once

#include <string_view>

namespace tarvo {

// A key outside the declaration's (or output, input, option, font
// table's) key set, or a key with no text form.
inline constexpr std::string_view kDeclUnknownKey = "declaration.unknown_key";
// A field of the wrong type where a reader needs text, a number or a
// function (the message names the key).
inline constexpr std::string_view kDeclFieldType = "declaration.field_type";
// `name` missing or not text.
inline constexpr std::string_view kDeclMissingName = "declaration.missing_name";
// The definition name is empty after trimming.
inline constexpr std::string_view kDeclNameEmpty = "declaration.name_empty";
// The definition name is longer than 64 bytes or holds a control character.
inline constexpr std::string_view kDeclNameInvalid = "declaration.name_invalid";
// No block function (modulation, add-on `process`, action `run`).
inline constexpr std::string_view kDeclNoFunction = "declaration.no_function";
// Modulation output of a wrong type, or an output type other than audio
// and IQ.
inline constexpr std::string_view kDeclOutput = "declaration.output";
// The RF modulation of an audio output is not a built-in audio mode.
inline constexpr std::string_view kDeclRfModulation = "declaration.rf_modulation";
inline constexpr std::string_view kDeclBandwidth = "declaration.bandwidth";
inline constexpr std::string_view kDeclSampleRate = "declaration.sample_rate";
// The shape of `input`/`inputs` or of an accept list.
inline constexpr std::string_view kDeclInputs = "declaration.inputs";
// A word that is no input kind.
inline constexpr std::string_view kDeclInputKind = "declaration.input_kind";
// `controls` not a list, or an entry not a table.
inline constexpr std::string_view kDeclControls = "declaration.controls";
// A control without a text `id`.
inline constexpr std::string_view kDeclMissingId = "declaration.missing_id";
// A control or input id that is empty, too long or not an identifier.
inline constexpr std::string_view kDeclIdentifier = "declaration.identifier";
inline constexpr std::string_view kDeclControlType = "declaration.control_type";
// A control key that its kind does not take.
inline constexpr std::string_view kDeclKeyForKind = "declaration.key_for_kind";
// A control label, help or unit over its byte limit.
inline constexpr std::string_view kDeclTooLong = "declaration.too_long";
inline constexpr std::string_view kDeclPrecision = "declaration.precision";
// A slider's range, step or default.
inline constexpr std::string_view kDeclSlider = "declaration.slider";
// Choice options: malformed, empty, or none at all.
inline constexpr std::string_view kDeclOptions = "declaration.options";
inline constexpr std::string_view kDeclDuplicateOption = "declaration.duplicate_option";
inline constexpr std::string_view kDeclChoiceDefault = "declaration.choice_default";
// An id used twice among one declaration's controls and inputs.
inline constexpr std::string_view kDeclDuplicateId = "declaration.duplicate_id";
// A theme's `colors` or `ui` table: missing, not a table, a key or value
// not text, or a colour key outside ThemeColorKeys.
inline constexpr std::string_view kDeclColors = "declaration.colors";
// A text that is no colour.
inline constexpr std::string_view kDeclColor = "declaration.color";
// A theme `font` of a wrong type, or a negative size.
inline constexpr std::string_view kDeclFont = "declaration.font";

}  // namespace tarvo
