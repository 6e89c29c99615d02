// Modulation declarations.
#include "extensions/host/modulation_def.h"

#include <cmath>

#include <fmt/format.h>

#include "base/number.h"
#include "base/record_codec.h"
#include "base/text.h"
#include "extensions/host/api_names.h"
#include "extensions/host/declaration_errors.h"
#include "extensions/host/field_readers.h"
#include "reference/emission_mode.h"

namespace tarvo {
namespace {

// The mode name of the table that `text` names, matched after trimming
// and ignoring case; empty when none does.
std::string FindModeName(std::string_view text) {
  const std::string wanted = LowerSimple(TrimSpace(text));
  for (const EmissionMode& mode : AllEmissionModes())
    if (AsciiLower(mode.Text()) == wanted) return mode.Text();
  return {};
}

double DefaultBandwidth(const OutputSpec& output) {
  if (output.outputType == output_type::kAudio) {
    if (auto [mode, found] = ParseEmissionMode(output.rfModulation); found)
      return static_cast<double>(mode.TypicalBandwidthHz());
  }
  return kDefaultModulationBandwidthHz;
}

Status ReadSampleRate(lua_State* L, int index, ModulationDef& def) {
  if (IsAbsentField(L, index, api_names::kSampleRateKey)) return {};
  auto rate = ReadNumberOr(L, index, api_names::kSampleRateKey, 0);
  if (!rate) return Fail(rate.error());
  if (!std::isfinite(*rate) || *rate < 1 || *rate > static_cast<double>(kMaxModulationSampleRate) ||
      std::trunc(*rate) != *rate)
    return Fail(kDeclSampleRate, fmt::format("modulation '{}': the sample rate must be a whole number from 1 to {}",
                                             def.name, kMaxModulationSampleRate));
  def.sampleRate = static_cast<std::int64_t>(*rate);
  return {};
}

Status ReadFunctions(lua_State* L, int index, ModulationDef& def) {
  std::string_view block_key = "process";
  if (!IsFunctionField(L, index, block_key)) block_key = api_names::kAltBlockFunctionKey;
  if (!IsFunctionField(L, index, block_key))
    return Fail(kDeclNoFunction, fmt::format("modulation '{}' needs a process function", def.name));
  return ReadFunctionRefs(L, index, {{block_key, &def.processRef}, {"start", &def.startRef}, {"stop", &def.stopRef}});
}

}  // namespace

Result<OutputSpec> ParseOutputSpec(lua_State* L, int index) {
  index = lua_absindex(L, index);
  StackRestore restore(L);
  lua_pushliteral(L, "output");
  lua_rawget(L, index);
  std::string type_text;
  std::string modulation_text = "USB";
  switch (lua_type(L, -1)) {
    case LUA_TNIL:
      return OutputSpec{std::string(output_type::kIq), std::string(output_type::kIq)};
    case LUA_TSTRING:
      type_text = *ValueText(L, -1);
      break;
    case LUA_TTABLE: {
      static const AllowedKeySet kOutputKeys{"type", "modulation"};
      if (auto keys = CheckAllowedKeys(L, -1, kOutputKeys, "output table"); !keys) return Fail(keys.error());
      type_text = ReadTextOr(L, -1, "type", "iq");
      modulation_text = ReadTextOr(L, -1, "modulation", "USB");
      break;
    }
    default:
      return Fail(kDeclOutput, "'output' must be a text or a table");
  }
  const std::string_view type = TrimSpace(type_text);
  const std::string type_word = LowerSimple(type);
  if (type_word == "audio") {
    const std::string mode = FindModeName(modulation_text);
    if (mode.empty()) return Fail(kDeclRfModulation, fmt::format("unknown RF modulation '{}'", modulation_text));
    if (mode == output_type::kIq) return Fail(kDeclRfModulation, "an audio output cannot have IQ as its RF modulation");
    return OutputSpec{std::string(output_type::kAudio), mode};
  }
  if (type_word == "iq") return OutputSpec{std::string(output_type::kIq), std::string(output_type::kIq)};
  return Fail(kDeclOutput, fmt::format("unknown output type '{}'", type));
}

Result<ModulationDef> ParseModulation(lua_State* L, int index) {
  index = lua_absindex(L, index);
  auto head = ReadDeclarationHead(L, index, ModulationKeys(), api_names::kModulationWord);
  if (!head) return Fail(head.error());
  ModulationDef def;
  def.name = std::move(head->name);
  def.description = std::move(head->description);
  auto output = ParseOutputSpec(L, index);
  if (!output) return Fail(output.error());
  auto bandwidth = ReadNumberOr(L, index, "bandwidth", DefaultBandwidth(*output));
  if (!bandwidth) return Fail(bandwidth.error());
  if (!IsFinitePositive(*bandwidth))
    return Fail(kDeclBandwidth,
                fmt::format("modulation '{}': the bandwidth must be a finite number above 0", def.name));
  def.bandwidthHz = *bandwidth;
  def.outputType = std::move(output->outputType);
  def.rfModulation = std::move(output->rfModulation);
  if (auto rate = ReadSampleRate(L, index, def); !rate) return Fail(rate.error());
  if (!IsAbsentField(L, index, api_names::kResampleKey))
    def.resampleAudio = ReadTruth(L, index, api_names::kResampleKey);
  if (auto functions = ReadFunctions(L, index, def); !functions) return Fail(functions.error());
  auto controls = ParseControls(L, index);
  if (!controls) return Fail(controls.error());
  def.controls = *std::move(controls);
  auto inputs = ParseInputs(L, index);
  if (!inputs) return Fail(inputs.error());
  def.inputs = std::move(inputs->inputs);
  def.inputsNone = inputs->none;
  if (auto unique = CheckUniqueIds(def.controls, def.inputs); !unique) return Fail(unique.error());
  return def;
}

Json ModulationDef::ToJson() const {
  Json inputs_json = nullptr;
  if (!inputsNone) {
    inputs_json = Json::array();
    for (const InputSpec& input : inputs) inputs_json.push_back(input.ToJson());
  }
  Json j{{"name", name},
         {"description", description},
         {"bandwidthHz", bandwidthHz},
         {"sampleRate", sampleRate},
         {"resampleAudio", resampleAudio},
         {"controls", ControlsToJson(controls)},
         {"inputs", std::move(inputs_json)},
         {"outputType", outputType}};
  if (!rfModulation.empty()) j["rfModulation"] = rfModulation;
  return j;
}

Result<ModulationDef> ModulationDef::FromJson(const Json& j) {
  // The JSON shape, for the codec: `inputs` null (or absent) is "none".
  struct Shape {
    static auto JsonFields() {
      return std::tuple{std::pair{"name", &Shape::name},
                        std::pair{"description", &Shape::description},
                        std::pair{"bandwidthHz", &Shape::bandwidthHz},
                        std::pair{"sampleRate", &Shape::sampleRate},
                        std::pair{"resampleAudio", &Shape::resampleAudio},
                        std::pair{"controls", &Shape::controls},
                        std::pair{"inputs", &Shape::inputs},
                        std::pair{"outputType", &Shape::outputType},
                        std::pair{"rfModulation", &Shape::rfModulation}};
    }
    std::string name, description;
    double bandwidthHz = 0;
    std::int64_t sampleRate = 0;
    bool resampleAudio = false;
    std::vector<ControlSpec> controls;
    std::optional<std::vector<InputSpec>> inputs;
    std::string outputType, rfModulation;
  };
  auto shape = DecodeJson<Shape>(j);
  if (!shape) return Fail(shape.error());
  ModulationDef def;
  def.name = std::move(shape->name);
  def.description = std::move(shape->description);
  def.bandwidthHz = shape->bandwidthHz;
  def.sampleRate = shape->sampleRate;
  def.resampleAudio = shape->resampleAudio;
  def.controls = std::move(shape->controls);
  def.inputsNone = !shape->inputs.has_value();
  if (shape->inputs) def.inputs = *std::move(shape->inputs);
  def.outputType = std::move(shape->outputType);
  def.rfModulation = std::move(shape->rfModulation);
  return def;
}

}  // namespace tarvo
