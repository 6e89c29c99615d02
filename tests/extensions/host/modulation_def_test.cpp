// Modulation declarations.
#include "extensions/host/modulation_def.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/record_codec.h"
#include "extensions/host/declaration_errors.h"
#include "extensions/host/declaration_test_support.h"
#include "reference/emission_mode.h"

namespace tarvo {
namespace {

using test::DeclarationBox;
using test::JsonOrCode;
using ::testing::HasSubstr;

// A declaration with a name, a process function and `fields`.
std::string Declaration(const std::string& fields) {
  // `process` is part of the text so that a row tests its own fields and doesn't stop at
  // declaration.no_function. Empty `fields` add no comma: "output = 'iq'" gives "{name = 'M',
  // process = function() end, output = 'iq'}", while "" ends right after the function.
  return "{name = 'M', process = function() end" + (fields.empty() ? "" : ", " + fields) + "}";
}

// "<outputType> <rfModulation> <bandwidthHz> <sampleRate> <resampleAudio>",
// or "error <code>".
std::string Summary(DeclarationBox& box, const std::string& fields) {
  // The bandwidth goes through DumpJson because it is a double and this keeps its decimal form
  // (3000.0, 0.5). The sample rate is whole and prints without one, so a default declaration reads
  // "IQ IQ 3000.0 0 resample".
  auto def = box.Parse(Declaration(fields), ParseModulation);
  if (!def) return "error " + def.error().code;
  return def->outputType + " " + def->rfModulation + " " + DumpJson(def->bandwidthHz) + " " +
         std::to_string(def->sampleRate) + (def->resampleAudio ? " resample" : " as-is");
}

// What `fields` holds depends on the test. The first two tests pass bare fields that Declaration()
// wraps; the later ones pass a whole Lua table, which goes to Parse as it stands.
struct Case {
  const char* fields;
  const char* expected;
};

// `output` may be a string or a table, and both are trimmed and read without regard to case. The
// modulation counts only for audio: beside type 'iq', or with no type, it is ignored, even when it
// is a table or a name that audio refuses. Audio with no modulation is USB, and the bandwidth
// follows the mode that results, so 'wfm' gives 180000.0 where USB gives 2700.0.
TEST(ParseModulation, OutputForms) {
  // Refused modes share one code whether the name is unknown, like 'AM' (the accepted name is
  // AM_DSB_FC), or known but no audio mode, like 'IQ'. A stray key inside the output table is an
  // error too, although a stray modulation is not.
  const Case cases[] = {
      {"", "IQ IQ 3000.0 0 resample"},
      {"output = 'audio'", "AUDIO USB 2700.0 0 resample"},
      {"output = ' AUDIO '", "AUDIO USB 2700.0 0 resample"},
      {"output = {type = ' Audio ', modulation = ' lsb '}", "AUDIO LSB 2700.0 0 resample"},
      {"output = {type = 'audio', modulation = 'wfm'}", "AUDIO WFM 180000.0 0 resample"},
      {"output = {type = 'audio', modulation = 'Am_Dsb_Fc'}", "AUDIO AM_DSB_FC 10000.0 0 resample"},
      {"output = {type = 'audio', modulation = 'FT8'}", "AUDIO FT8 50.0 0 resample"},
      {"output = {type = 'audio'}", "AUDIO USB 2700.0 0 resample"},
      {"output = {}", "IQ IQ 3000.0 0 resample"},
      {"output = {type = 'iq', modulation = 'AM'}", "IQ IQ 3000.0 0 resample"},
      {"output = {type = 'IQ', modulation = {}}", "IQ IQ 3000.0 0 resample"},
      {"output = {modulation = 'LSB'}", "IQ IQ 3000.0 0 resample"},
      {"output = 'iq'", "IQ IQ 3000.0 0 resample"},
      {"output = {type = 'audio', modulation = 'IQ'}", "error declaration.rf_modulation"},
      {"output = {type = 'audio', modulation = ' iq '}", "error declaration.rf_modulation"},
      {"output = {type = 'audio', modulation = 'AM'}", "error declaration.rf_modulation"},
      {"output = {type = 'audio', modulation = 'lua:fm'}", "error declaration.rf_modulation"},
      {"output = {type = 'audio', modulation = 'usb', gain = 2}", "error declaration.unknown_key"},
      {"output = 5", "error declaration.output"},
      {"output = true", "error declaration.output"},
      {"output = 'fm'", "error declaration.output"},
      {"output = {type = 'stereo'}", "error declaration.output"},
  };
  // One box takes all rows in turn, so a declaration that fails must leave it fit to parse the
  // next one.
  DeclarationBox box;
  for (const Case& c : cases) EXPECT_EQ(Summary(box, c.fields), c.expected) << c.fields;
}

// A written bandwidth replaces the mode's default, so 12000 with audio output stays 12000.0 and
// does not become 2700.0. The sample rate must be whole and within 1 to 10000000. A missing rate
// is stored as 0, but a written 0 is refused, so 0 in the result means that none was declared.
TEST(ParseModulation, BandwidthRateAndResampling) {
  // In Lua 1/0 is infinity and 0/0 is NaN. NaN is false in every ordering comparison, so a check
  // written only as "at most zero is wrong" would let it through. Values that are no number at all
  // fail earlier with field_type, while numeric text such as '2500' converts. resampleAudio
  // follows Lua's truth: 0 and '' are true, false turns it off, and nil is the same as leaving the
  // key out.
  const Case cases[] = {
      {"bandwidth = '2500'", "IQ IQ 2500.0 0 resample"},
      {"bandwidth = 12000, output = 'audio'", "AUDIO USB 12000.0 0 resample"},
      {"bandwidth = 0.5", "IQ IQ 0.5 0 resample"},
      {"bandwidth = 0", "error declaration.bandwidth"},
      {"bandwidth = -1", "error declaration.bandwidth"},
      {"bandwidth = 1/0", "error declaration.bandwidth"},
      {"bandwidth = 0/0", "error declaration.bandwidth"},
      {"bandwidth = true", "error declaration.field_type"},
      {"bandwidth = 'wide'", "error declaration.field_type"},
      {"sampleRate = 1", "IQ IQ 3000.0 1 resample"},
      {"sampleRate = 10000000", "IQ IQ 3000.0 10000000 resample"},
      {"sampleRate = '48000'", "IQ IQ 3000.0 48000 resample"},
      {"sampleRate = 0", "error declaration.sample_rate"},
      {"sampleRate = 10000001", "error declaration.sample_rate"},
      {"sampleRate = 48000.5", "error declaration.sample_rate"},
      {"sampleRate = 0/0", "error declaration.sample_rate"},
      {"sampleRate = 1/0", "error declaration.sample_rate"},
      {"sampleRate = {}", "error declaration.field_type"},
      {"resampleAudio = false", "IQ IQ 3000.0 0 as-is"},
      {"resampleAudio = 0", "IQ IQ 3000.0 0 resample"},
      {"resampleAudio = ''", "IQ IQ 3000.0 0 resample"},
      {"resampleAudio = nil", "IQ IQ 3000.0 0 resample"},
  };
  DeclarationBox box;
  for (const Case& c : cases) EXPECT_EQ(Summary(box, c.fields), c.expected) << c.fields;
}

// The expected figures come from the mode table itself, so a mode added there is tested without a
// new row here, and a second list of defaults inside the parser would show up as soon as it
// differed.
TEST(ParseModulation, DefaultBandwidthIsTheModeTablesFigure) {
  DeclarationBox box;
  for (const EmissionMode& mode : AllEmissionModes()) {
    // IQ is no audio modulation: the parser answers it with declaration.rf_modulation, so the
    // assertion below would fail on it.
    if (mode == EmissionMode::IQ) continue;
    auto def = box.Parse(Declaration("output = {type = 'audio', modulation = '" + mode.Text() + "'}"), ParseModulation);
    ASSERT_TRUE(def) << mode.Text();
    // Exact equality of doubles is right here, since the figure is handed over unchanged and no
    // arithmetic comes between.
    EXPECT_EQ(def->bandwidthHz, static_cast<double>(mode.TypicalBandwidthHz())) << mode.Text();
  }
}

// The fields differ in how strict they are. A numeric name becomes text and is trimmed, a
// description keeps its blanks, and a description of the wrong type reads as empty. A `process`
// that is no function is tolerated when `modulate` is one, but a `start` or `stop` of the wrong
// type is an error. Ids must differ across controls and inputs together, and the control 'AUDIO'
// clashes even where the declaration names no input.
TEST(ParseModulation, NamesFunctionsAndTheirFaults) {
  const Case cases[] = {
      {"{name = 42, process = function() end}", "42|"},
      {"{name = '  Wide FM  ', process = function() end, description = '  kept  '}", "Wide FM|  kept  "},
      {"{name = 'M', process = function() end, description = {}}", "M|"},
      {"{name = 'M', process = 5, modulate = function() end}", "M|"},
      {"{name = 'M', modulate = function() end}", "M|"},
      {"{process = function() end}", "error declaration.missing_name"},
      {"{name = {}, process = function() end}", "error declaration.missing_name"},
      {"{name = '   ', process = function() end}", "error declaration.name_empty"},
      {"{name = string.rep('n', 65), process = function() end}", "error declaration.name_invalid"},
      {"{name = 'M', process = 5}", "error declaration.no_function"},
      {"{name = 'M'}", "error declaration.no_function"},
      {"{name = 'M', process = function() end, start = 'go'}", "error declaration.field_type"},
      {"{name = 'M', process = function() end, stop = {}}", "error declaration.field_type"},
      {"{name = 'M', process = function() end, Process = 1}", "error declaration.unknown_key"},
      {"{name = 'M', process = function() end, [1] = 'x'}", "error declaration.unknown_key"},
      {"{name = 'M', process = function() end, input = 'image', inputs = {}}", "error declaration.inputs"},
      {"{name = 'M', process = function() end, controls = 'gain'}", "error declaration.controls"},
      {"{name = 'M', process = function() end, controls = {{id = 'picture'}}, input = 'picture'}",
       "error declaration.duplicate_id"},
      {"{name = 'M', process = function() end, controls = {{id = 'AUDIO'}}}", "error declaration.duplicate_id"},
      {"{name = 'M', process = function() end, inputs = {{id = 'a'}, {id = 'a', type = 'image'}}}",
       "error declaration.duplicate_id"},
  };
  DeclarationBox box;
  for (const Case& c : cases) {
    auto def = box.Parse(c.fields, ParseModulation);
    // A successful row renders as name, bar, description, so "42|" means an empty description. The
    // conditional binds more loosely than +, so each branch is a complete string.
    EXPECT_EQ(def ? def->name + "|" + def->description : "error " + def.error().code, c.expected) << c.fields;
  }
}

// The parser stops at its first fault, and these rows fix the order: unknown keys, name, output,
// bandwidth, sample rate, a missing function, the types of start and stop, controls, inputs. For
// example, {name = 'M', output = 5, bandwidth = 0} has no function either, yet reports only
// declaration.output. Moving a step in the parser changes which code a script author sees.
TEST(ParseModulation, ReportsTheFaultItsStepsMeetFirst) {
  const Case cases[] = {
      {"{Name = 'M'}", "error declaration.unknown_key"},
      {"{bandwidth = 0}", "error declaration.missing_name"},
      {"{name = '', output = 5}", "error declaration.name_empty"},
      {"{name = 'M', output = 5, bandwidth = 0}", "error declaration.output"},
      {"{name = 'M', bandwidth = 0, sampleRate = 0}", "error declaration.bandwidth"},
      {"{name = 'M', sampleRate = 0}", "error declaration.sample_rate"},
      {"{name = 'M', start = 'go'}", "error declaration.no_function"},
      {"{name = 'M', process = print, start = 'go', controls = 5}", "error declaration.field_type"},
      {"{name = 'M', process = print, controls = 5, input = {}}", "error declaration.controls"},
      {"{name = 'M', process = print, controls = {{id = 'a'}}, input = {}}", "error declaration.inputs"},
  };
  DeclarationBox box;
  for (const Case& c : cases) EXPECT_EQ(JsonOrCode(box.Parse(c.fields, ParseModulation)), c.expected) << c.fields;
}

// Only fragments are compared, so the wording may change as long as the message still names the
// key, value or declaration at fault.
TEST(ParseModulation, MessagesNameWhatFailed) {
  struct MessageCase {
    const char* declaration;
    const char* part;
  };
  // A bad modulation is quoted as it was written, ' Am ' with its blanks, while a bad output
  // string is quoted trimmed: ' fm ' becomes 'fm'. Declarations that appear twice have two
  // fragments to find.
  const MessageCase cases[] = {
      {"{name = 'M', process = print, Bandwidth = 1}", "modulation"},
      {"{name = 'M', process = print, Bandwidth = 1}", "'Bandwidth'"},
      {"{name = 'M', output = {type = 'audio', tone = 1}, process = print}", "output table"},
      {"{name = 'M', output = {type = 'audio', modulation = ' Am '}, process = print}", "' Am '"},
      {"{name = 'M', output = ' fm ', process = print}", "'fm'"},
      {"{name = 'Wide', bandwidth = -5, process = print}", "'Wide'"},
      {"{name = 'Wide', sampleRate = 5.5, process = print}", "10000000"},
      {"{name = 'Wide', sampleRate = 5.5, process = print}", "'Wide'"},
      {"{name = 'Wide'}", "'Wide'"},
      {"{name = 'M', process = print, bandwidth = {}}", "'bandwidth'"},
      {"{name = 'M', process = print, sampleRate = {}}", "'sampleRate'"},
      {"{name = 'M', process = print, stop = 1}", "'stop'"},
  };
  DeclarationBox box;
  for (const MessageCase& c : cases) {
    auto def = box.Parse(c.declaration, ParseModulation);
    ASSERT_FALSE(def) << c.declaration;
    EXPECT_THAT(def.error().message, HasSubstr(c.part)) << c.declaration;
  }
}

// `modulate` fills processRef when `process` is not a function, and a function that was not
// declared leaves its ref at 0. The package folder and id stay empty after a parse.
TEST(ParseModulation, StoresItsFunctions) {
  DeclarationBox box;
  lua_State* L = box.L();
  auto def = box.Parse(
      "{name = 'M', modulate = function() return 'modulate' end, process = 'not a function',"
      " start = function() return 'start' end}",
      ParseModulation);
  ASSERT_TRUE(def);
  EXPECT_EQ(def->stopRef, 0);
  EXPECT_TRUE(def->packageFolder.empty());
  EXPECT_TRUE(def->packageId.empty());
  // Each function returns its own name, so calling through the ref shows which function was
  // stored, which the ref's number alone could not.
  for (auto [ref, result] : {std::pair{def->processRef, "modulate"}, std::pair{def->startRef, "start"}}) {
    PushFunctionRef(L, ref);
    ASSERT_TRUE(CallWithBudget(L, box.budget, "test", 1000, 0, 1));
    EXPECT_STREQ(lua_tostring(L, -1), result);
    // The result is popped so that the second pass starts at the same stack height as the first.
    lua_pop(L, 1);
  }
}

// `inputs` has two empty forms that must stay apart: input = 'none' writes null, while inputs = {}
// writes an empty array. The functions leave no trace in the JSON. The comparison is on text, so
// key order and number forms count as well: the bandwidth is 2500.0 but the sample rate 8000.
TEST(ModulationDef, JsonFormsKeepTheirOmissionRules) {
  DeclarationBox box;
  const Case cases[] = {
      {"{name = 'Raster', description = ' scans ', bandwidth = 2500, sampleRate = 8000, resampleAudio = false,"
       " output = {type = 'audio', modulation = 'usb'}, process = print,"
       " controls = {tarvo.controls.slider('seconds', {label = 'Scan time', unit = 's', min = 1, max = 30, default = "
       "8})},"
       " inputs = {tarvo.inputs.image('picture', {label = 'Picture', required = true, accept = {'png', 'jpg'}})}}",
       R"({"bandwidthHz":2500.0,"controls":[{"default":{"number":8.0},"help":"","id":"seconds","label":"Scan time",)"
       R"("max":30.0,"min":1.0,"precision":-1,"step":0.0,"type":"SLIDER","unit":"s"}],"description":" scans ",)"
       R"("inputs":[{"extensions":["png","jpg"],"help":"","id":"picture","label":"Picture","required":true,)"
       R"("type":"IMAGE"}],"name":"Raster","outputType":"AUDIO","resampleAudio":false,"rfModulation":"USB",)"
       R"("sampleRate":8000})"},
      {"{name = 'Beacon', input = 'none', process = print}",
       R"({"bandwidthHz":3000.0,"controls":[],"description":"","inputs":null,"name":"Beacon","outputType":"IQ",)"
       R"("resampleAudio":true,"rfModulation":"IQ","sampleRate":0})"},
      {"{name = 'Empty', inputs = {}, process = print}",
       R"({"bandwidthHz":3000.0,"controls":[],"description":"","inputs":[],"name":"Empty","outputType":"IQ",)"
       R"("resampleAudio":true,"rfModulation":"IQ","sampleRate":0})"},
  };
  for (const Case& c : cases) EXPECT_EQ(JsonOrCode(box.Parse(c.fields, ParseModulation)), c.expected) << c.fields;
  // rfModulation is left out only when empty, which no parse produces.
  EXPECT_FALSE(ModulationDef{}.ToJson().contains("rfModulation"));
}

TEST(ModulationDef, FromJsonReadsBackToJson) {
  DeclarationBox box;
  for (const char* declaration :
       {"{name = 'Raster', bandwidth = 2500, sampleRate = 8000, resampleAudio = false, output = 'audio',"
        " process = print, controls = {{id = 'e', type = 'choice', options = {'a', 'b'}}},"
        " inputs = {{type = 'image', id = 'picture', accept = 'png'}}}",
        "{name = 'Beacon', input = 'none', process = print}", "{name = 'Empty', inputs = {}, process = print}",
        "{name = 'Plain', process = print}"}) {
    auto def = box.Parse(declaration, ParseModulation);
    ASSERT_TRUE(def) << declaration;
    // The JSON carries no function refs, so a decoded definition cannot have them; they are
    // cleared here before the two are compared.
    def->processRef = def->startRef = def->stopRef = 0;
    // Going through text rather than handing the Json object over also tests that the numbers
    // survive being printed and parsed.
    auto back = ModulationDef::FromJson(Json::parse(DumpJson(def->ToJson())));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, *def) << declaration;
  }
  // Keys match without regard to case, missing keys are accepted, and 48000.0 fits the integer
  // field because it is whole. The 1.5 below is not, and fails.
  auto caseless = ModulationDef::FromJson(Json::parse(R"({"Name": "x", "SAMPLERATE": 48000.0})"));
  ASSERT_TRUE(caseless);
  EXPECT_EQ(caseless->name, "x");
  EXPECT_EQ(caseless->sampleRate, 48000);
  // A wrong type fails the whole decode at any depth, down to `required` inside one input, and so
  // does JSON that is not an object.
  for (const char* bad : {R"({"name": 5})", R"({"sampleRate": 1.5})", R"({"controls": {}})",
                          R"({"inputs": [{"required": "yes"}]})", R"("AM")"}) {
    auto decoded = ModulationDef::FromJson(Json::parse(bad));
    ASSERT_FALSE(decoded) << bad;
    EXPECT_EQ(decoded.error().code, kErrJsonDecode);
  }
}

}  // namespace
}  // namespace tarvo
