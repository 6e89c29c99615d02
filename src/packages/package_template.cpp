// Entry-script templates and module stubs.
#include "packages/package_template.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace tarvo {
namespace {

// The closers match what the pieces below leave open: a controls or colors table, a function body,
// and the outer declaration with a blank line after it.
constexpr std::string_view kCloseTable = "  },\n";
constexpr std::string_view kCloseFunction = "  end,\n";
constexpr std::string_view kCloseDeclaration = "}\n\n";

constexpr std::string_view kOpening =
    "-- The entry script of this package: the station runs it when the package\n"
    "-- loads, and each declaration below adds one extension. Edit them freely.\n"
    "\n";

// Each head stops inside an open Lua string. The package name is appended next and the matching
// rest begins with the closing quote, so the name must have gone through QuoteLuaName.
constexpr std::string_view kModulationHead = "tarvo.modulation{\n  name = \"";
// Ends with the controls table still open, for kCloseTable to close. The slider key "gain" must
// stay the same as the field that kModulationFunction reads.
constexpr std::string_view kModulationRest =
    "\",\n"
    "  description = \"A new modulation.\",\n"
    "  bandwidth = 3000,\n"
    "  output = {type = \"audio\", modulation = \"USB\"},\n"
    "  controls = {\n"
    "    tarvo.controls.slider(\"gain\", {label = \"Gain\", min = 0, max = 2, step = 0.05, precision = 2, default = "
    "1}),\n";
// The "end)" closes only the inner function given to map; the outer process function is closed by
// kCloseFunction.
constexpr std::string_view kModulationFunction =
    "  process = function(ctx)\n"
    "    local gain = ctx:controls().gain\n"
    "    ctx:map(function(sample)\n"
    "      return sample * gain\n"
    "    end)\n";

constexpr std::string_view kAddOnHead = "tarvo.addon{\n  name = \"";
constexpr std::string_view kAddOnRest =
    "\",\n"
    "  description = \"A new audio add-on.\",\n"
    "  controls = {\n"
    "    tarvo.controls.slider(\"gain_db\", {label = \"Gain\", unit = \"dB\", min = -12, max = 12, step = 0.5, "
    "precision = 1, default = 0}),\n";
// The slider holds decibels, so the value goes through tarvo.dsp.db before it multiplies the
// samples.
constexpr std::string_view kAddOnFunction =
    "  process = function(audio, ctx)\n"
    "    local gain = tarvo.dsp.db(ctx:controls().gain_db)\n"
    "    audio:map(function(sample)\n"
    "      return sample * gain\n"
    "    end)\n";

constexpr std::string_view kThemeHead = "tarvo.theme{\n  name = \"";
constexpr std::string_view kThemeRest =
    "\",\n"
    "  description = \"A new theme.\",\n"
    "  colors = {\n"
    "    background = \"#10161f\",\n"
    "    surface = \"#17212d\",\n"
    "    surface_alt = \"#202c3a\",\n"
    "    foreground = \"#e8f0fa\",\n"
    "    muted = \"#91a0b3\",\n"
    "    accent = \"#4ac8ff\",\n"
    "    selection = \"#24506a\",\n"
    "    border = \"#34475b\",\n"
    "    success = \"#58d68d\",\n"
    "    warning = \"#f2c33c\",\n"
    "    danger = \"#ff665c\",\n"
    "    meter = \"#4ac8ff\",\n";

constexpr std::string_view kActionHead = "tarvo.action{\n  name = \"";
// The controls table is opened and closed here, so an action takes no kCloseTable. The text stops
// inside a second open string, where RenderPackageTemplate puts the name again.
constexpr std::string_view kActionRest =
    "\",\n"
    "  description = \"A new action.\",\n"
    "  controls = {},\n"
    "  run = function(app)\n"
    "    app:status(\"";
// With the name Scan the finished line reads app:status("Scan" .. " ran").
constexpr std::string_view kActionBodyRest = "\" .. \" ran\")\n";

constexpr std::string_view kLibraryText =
    "-- This package is a library: it declares nothing itself. Other packages\n"
    "-- load its exported modules with require(\"<package id>:<module>\"), and\n"
    "-- its own files load them with require(\"<module>\").\n";

constexpr std::string_view kModuleStubBlock =
    "-- Add the module's functions to the table above; require() hands the\n"
    "-- table to whoever loads the module.\n"
    "\n";

bool HasKind(const ExtensionManifest& m, std::string_view kind) {
  return std::any_of(m.Types.begin(), m.Types.end(), [&](const ExtensionKind& k) { return k.Text() == kind; });
}

// The comparison is case-sensitive and the list is lower case, so the word has to be lowered
// first, as ModuleStub does.
bool IsLuaKeyword(std::string_view word) {
  static constexpr std::array<std::string_view, 22> kKeywords = {
      "and", "break", "do",  "else", "elseif", "end",    "false",  "for",  "function", "goto",  "if",
      "in",  "local", "nil", "not",  "or",     "repeat", "return", "then", "true",     "until", "while"};
  return std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end();
}

}  // namespace

std::string QuoteLuaName(std::string_view name) {
  std::string doubled;
  for (char c : name) {
    if (c == '\\') doubled += '\\';
    doubled += c;
  }
  std::string quoted;
  for (char c : doubled) {
    if (c == '"') quoted += '\\';
    quoted += c;
  }
  return quoted;
}

std::string RenderPackageTemplate(const ExtensionManifest& manifest) {
  const std::string name = QuoteLuaName(manifest.Name);
  std::string out(kOpening);
  // The parts are views, used up within the call; `name` must outlive each call, which it does as
  // a local of this function.
  auto append = [&out](std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) out += part;
  };
  if (HasKind(manifest, "MODULATION"))
    append(
        {kModulationHead, name, kModulationRest, kCloseTable, kModulationFunction, kCloseFunction, kCloseDeclaration});
  if (HasKind(manifest, "AUDIO_ADDON"))
    append({kAddOnHead, name, kAddOnRest, kCloseTable, kAddOnFunction, kCloseFunction, kCloseDeclaration});
  // A theme has no function, so only its colors table and the declaration are closed.
  if (HasKind(manifest, "THEME")) append({kThemeHead, name, kThemeRest, kCloseTable, kCloseDeclaration});
  if (HasKind(manifest, "ACTION"))
    append({kActionHead, name, kActionRest, name, kActionBodyRest, kCloseFunction, kCloseDeclaration});
  // A library that also declares another kind gets no note, because its script already holds that
  // kind's skeleton or its type list is longer than one.
  if (manifest.Types.size() == 1 && manifest.Types.front().Text() == "LIBRARY") out += kLibraryText;
  return out;
}

// Traced for "util.Fast-Math": the piece after the last dot is "Fast-Math", then "Fast_Math", then
// "fast_math". A name without a dot is used whole.
std::string ModuleStub(std::string_view export_name) {
  const std::size_t dot = export_name.rfind('.');
  std::string name(dot == std::string_view::npos ? export_name : export_name.substr(dot + 1));
  std::replace(name.begin(), name.end(), '-', '_');
  name = AsciiLower(name);
  // This has to follow the lowering: "core.End" gives "End", which is no keyword, but then "end",
  // which is one and becomes "end_".
  if (IsLuaKeyword(name)) name += '_';
  return "local " + name + " = {}\n\n" + std::string(kModuleStubBlock) + "return " + name + "\n";
}

}  // namespace tarvo
