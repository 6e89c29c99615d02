// Modulation declarations: the table a package hands to tarvo.modulation,
// read into a checked ModulationDef that the catalog lists, the runner
// starts by name and the web interface shows.
//
//   tarvo.modulation{name = "AM", bandwidth = 6000, output = {type = "audio", modulation = "am_dsb_fc"},
//                    controls = {...}, process = function(ctx) ... end}
//
//   auto def = ParseModulation(L, 1);  // the registration function's argument
//   if (!def) RaiseScriptError(L, def.error().message);
//
// The function references belong to the state the declaration ran in;
// a definition taken from the catalog is data only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <lua.hpp>

#include "base/error.h"
#include "base/json.h"
#include "extensions/host/control_spec.h"
#include "extensions/host/function_ref.h"
#include "extensions/host/input_spec.h"

namespace tarvo {

// Modulation output types (ModulationDef::outputType).
namespace output_type {
inline constexpr std::string_view kAudio = "AUDIO";
inline constexpr std::string_view kIq = "IQ";
}  // namespace output_type

// The bandwidth of a modulation that declares none and is not an audio
// output of a built-in mode.
inline constexpr double kDefaultModulationBandwidthHz = 3000;
inline constexpr std::int64_t kMaxModulationSampleRate = 10'000'000;

struct ModulationDef {
  std::string name;             // from CheckDefinitionName; runners find the modulation by it
  std::string description;      // as written
  double bandwidthHz = 0;       // finite, > 0
  std::int64_t sampleRate = 0;  // 0: not declared; else 1 to kMaxModulationSampleRate
  bool resampleAudio = true;
  std::vector<ControlSpec> controls;
  std::vector<InputSpec> inputs;
  bool inputsNone = false;   // the declaration said "none": JSON null instead of a list
  std::string outputType;    // output_type
  std::string rfModulation;  // the built-in mode of an audio output, "IQ" for IQ; left out of the JSON when empty
  // Not serialised.
  FunctionRef startRef = 0;    // 0: none
  FunctionRef processRef = 0;  // never 0 once parsed
  FunctionRef stopRef = 0;     // 0: none
  std::string packageFolder;   // set by the registration collector
  std::string packageId;       // set by the registration collector

  Json ToJson() const;
  // Reads back what ToJson writes; the unserialised fields stay empty.
  static Result<ModulationDef> FromJson(const Json& j);
  bool operator==(const ModulationDef&) const = default;
};

// Reads the declaration table at `index`. On success the functions are
// stored in this state; the package fields are left empty.
Result<ModulationDef> ParseModulation(lua_State* state, int index);

struct OutputSpec {
  std::string outputType;    // output_type
  std::string rfModulation;  // upper-case mode name
};

// The `output` of the declaration at `index`: absent gives IQ; a text is
// the type (with USB); a table holds `type` (default "iq") and
// `modulation` (default "USB").
Result<OutputSpec> ParseOutputSpec(lua_State* state, int index);

}  // namespace tarvo
