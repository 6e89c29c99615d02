// Media input declarations.
#include "extensions/host/input_spec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/host/declaration_errors.h"
#include "extensions/host/declaration_test_support.h"

namespace tarvo {
namespace {

using test::DeclarationBox;
using ::testing::HasSubstr;

// The inputs of a declaration as JSON (null for "none"), or the error code.
std::string InputsOf(DeclarationBox& box, const std::string& declaration) {
  // Parse also checks that ParseInputs leaves the stack level, so each row of the tables below
  // tests that too.
  auto inputs = box.Parse(declaration, ParseInputs);
  if (!inputs) return "error " + inputs.error().code;
  // A "none" result that still carries inputs becomes a text that no row expects, so the row
  // fails.
  if (inputs->none) return inputs->inputs.empty() ? "null" : "none with inputs";
  // Starting from an array makes an empty list print as "[]", which keeps `inputs = {}` apart from
  // the "null" of "none".
  Json list = Json::array();
  for (const InputSpec& input : inputs->inputs) list.push_back(input.ToJson());
  return DumpJson(list);
}

// The comparison is on the whole text, so a field that is left out matters as well: "extensions"
// appears only when the input has some.
struct InputCase {
  const char* declaration;
  const char* expected;  // JSON, or "error <code>"
};

// With neither key the result is one optional AUDIO input. A single word gives one input, with the
// id and label made from that word and the type from its kind: 'Sound' becomes id "sound", label
// "Sound", type AUDIO.
TEST(ParseInputs, ReadsTheWordAndTheListForms) {
  // In the list form the id is the lower-cased type word, but the label keeps the word's case:
  // 'IMAGE' gives "image" and "IMAGE", while the single word 'BYTES' gives "Bytes". A given id and
  // help are trimmed, a given label is not. Values of the wrong kind for type, id, label or accept
  // count as not given. When both are set, accept wins over extensions.
  const InputCase cases[] = {
      {"{}", R"([{"help":"","id":"AUDIO","label":"Audio","required":false,"type":"AUDIO"}])"},
      {"{input = 'none'}", "null"},
      {"{input = 'None'}", "null"},
      {"{input = '  NONE \\t'}", "null"},
      {"{input = 'Nothing'}", "null"},
      {"{input = 'Sound'}", R"([{"help":"","id":"sound","label":"Sound","required":false,"type":"AUDIO"}])"},
      {"{input = ' picture '}", R"([{"help":"","id":"picture","label":"Picture","required":false,"type":"IMAGE"}])"},
      {"{input = 'microphone'}",
       R"([{"help":"","id":"microphone","label":"Microphone","required":false,"type":"AUDIO"}])"},
      {"{input = 'BYTES'}", R"([{"help":"","id":"bytes","label":"Bytes","required":false,"type":"FILE"}])"},
      {"{inputs = {}}", "[]"},
      {"{inputs = {{}}}", R"([{"help":"","id":"file","label":"File","required":false,"type":"FILE"}])"},
      {"{inputs = {{type = 'Photo'}}}",
       R"([{"help":"","id":"photo","label":"Photo","required":false,"type":"IMAGE"}])"},
      {"{inputs = {{type = 'IMAGE'}}}",
       R"([{"help":"","id":"image","label":"IMAGE","required":false,"type":"IMAGE"}])"},
      {"{inputs = {{type = {}}}}", R"([{"help":"","id":"file","label":"File","required":false,"type":"FILE"}])"},
      {"{inputs = {{type = 'movie', id = ' clip ', label = ' The clip ', help = '  pick one  ', required = 1}}}",
       R"([{"help":"pick one","id":"clip","label":" The clip ","required":true,"type":"VIDEO"}])"},
      {"{inputs = {{type = 'image', required = false, id = {}, label = true}}}",
       R"([{"help":"","id":"image","label":"Image","required":false,"type":"IMAGE"}])"},
      {"{inputs = {{accept = 'PNG'}}}",
       R"([{"extensions":["PNG"],"help":"","id":"file","label":"File","required":false,"type":"FILE"}])"},
      {"{inputs = {{accept = {'.png', 'JPG', '.png', 5}}}}",
       R"([{"extensions":[".png","JPG",".png","5"],"help":"","id":"file","label":"File","required":false,"type":"FILE"}])"},
      {"{inputs = {{extensions = {'gif'}}}}",
       R"([{"extensions":["gif"],"help":"","id":"file","label":"File","required":false,"type":"FILE"}])"},
      {"{inputs = {{accept = 'a', extensions = 'b'}}}",
       R"([{"extensions":["a"],"help":"","id":"file","label":"File","required":false,"type":"FILE"}])"},
      {"{inputs = {{accept = true}}}", R"([{"help":"","id":"file","label":"File","required":false,"type":"FILE"}])"},
      {"{inputs = {tarvo.inputs.image('picture', {required = true, accept = {'png', 'jpg'}}), tarvo.inputs.audio{}}}",
       R"([{"extensions":["png","jpg"],"help":"","id":"picture","label":"Image","required":true,"type":"IMAGE"},)"
       R"({"help":"","id":"audio","label":"Audio","required":false,"type":"AUDIO"}])"},
      // Two inputs of one id pass here; the declaration's CheckUniqueIds refuses them.
      {"{inputs = {{id = 'a'}, {id = 'a'}}}", R"([{"help":"","id":"a","label":"File","required":false,"type":"FILE"},)"
                                              R"({"help":"","id":"a","label":"File","required":false,"type":"FILE"}])"},
  };
  // One box serves all rows, since Parse puts the stack back to its old height after each.
  DeclarationBox box;
  for (const InputCase& c : cases) EXPECT_EQ(InputsOf(box, c.declaration), c.expected) << c.declaration;
}

// Giving both keys is refused even when the word is 'none'. An id of blanks is an error, although
// a missing one gets a default, and 65 letters are too many.
TEST(ParseInputs, RefusesBadInputsWithTheirCode) {
  // The row with both a bad type and a bad id expects the type's code, so the type must be judged
  // before the id. A `true` inside the accept list is refused, whereas `accept = true` is ignored.
  const InputCase cases[] = {
      {"{input = 'hologram'}", "error declaration.input_kind"},
      {"{input = {}}", "error declaration.inputs"},
      {"{input = true}", "error declaration.inputs"},
      {"{input = 'none', inputs = {}}", "error declaration.inputs"},
      {"{inputs = 'image'}", "error declaration.inputs"},
      {"{inputs = {'image'}}", "error declaration.inputs"},
      {"{inputs = {{accept = {true}}}}", "error declaration.inputs"},
      {"{inputs = {{tpye = 'image'}}}", "error declaration.unknown_key"},
      {"{inputs = {{type = 'scroll'}}}", "error declaration.input_kind"},
      {"{inputs = {{id = '9x'}}}", "error declaration.identifier"},
      {"{inputs = {{id = '  '}}}", "error declaration.identifier"},
      {"{inputs = {{id = string.rep('i', 65)}}}", "error declaration.identifier"},
      {"{inputs = {{type = 'scroll', id = '9x'}}}", "error declaration.input_kind"},
  };
  DeclarationBox box;
  for (const InputCase& c : cases) EXPECT_EQ(InputsOf(box, c.declaration), c.expected) << c.declaration;
}

// Positions count from 1 as in Lua, so the entry after a good one is "input 2". Words are quoted
// as written: ' Hologram ' keeps its blanks and capital, although the lookup ignores both.
TEST(ParseInputs, MessagesNamePositionsAndWords) {
  struct Case {
    const char* declaration;
    const char* part;
  };
  const Case cases[] = {
      {"{input = ' Hologram '}", "' Hologram '"},    {"{inputs = {{}, 'image'}}", "input 2"},
      {"{inputs = {{}, {Label = 'x'}}}", "input 2"}, {"{inputs = {{Label = 'x'}}}", "'Label'"},
      {"{inputs = {{accept = {'png', {}}}}}", "2"},  {"{inputs = {{}, {id = 'bad id'}}}", "input 2"},
      {"{inputs = {{id = 'bad id'}}}", "'bad id'"},
  };
  DeclarationBox box;
  for (const Case& c : cases) {
    auto inputs = box.Parse(c.declaration, ParseInputs);
    // Stops here on success, because the next line reads the error, which only a failed result
    // has.
    ASSERT_FALSE(inputs) << c.declaration;
    EXPECT_THAT(inputs.error().message, HasSubstr(c.part)) << c.declaration;
  }
}

// The label helper trims, raises the first letter and leaves the rest alone, so " IMAGE " stays
// "IMAGE". Blank text gives "Input", and a leading letter outside ASCII is not raised.
TEST(InputHelpers, LabelsAndKinds) {
  EXPECT_EQ(DefaultInputLabel("picture"), "Picture");
  EXPECT_EQ(DefaultInputLabel(" IMAGE "), "IMAGE");
  EXPECT_EQ(DefaultInputLabel("  "), "Input");
  EXPECT_EQ(DefaultInputLabel("\u00E9t\u00E9"), "\u00E9t\u00E9");
  EXPECT_EQ(NormalizeInputType(" Movie\n"), "VIDEO");
  EXPECT_EQ(NormalizeInputType("binary"), "FILE");
  // "none" is no input type, so ParseInputs has to deal with that word apart from the kinds.
  EXPECT_FALSE(NormalizeInputType("none"));
}

// Reading back must not tidy anything: the blanks around the label and the mixed forms "png" and
// ".JPG" have to survive the round trip.
TEST(InputSpec, FromJsonReadsBackToJson) {
  const InputSpec spec{"picture", "IMAGE", " Picture ", "help", true, {"png", ".JPG"}};
  EXPECT_EQ(InputSpec::FromJson(spec.ToJson()), spec);
  // Without extensions the JSON has no such key, so FromJson must take its absence as an empty
  // list.
  const InputSpec plain{"a", "AUDIO", "Audio", "", false, {}};
  EXPECT_EQ(InputSpec::FromJson(plain.ToJson()), plain);
  // A Lua declaration may give a lone string for its extensions; this JSON with a string in that
  // place is refused.
  EXPECT_FALSE(InputSpec::FromJson(Json::parse(R"({"id": "a", "extensions": "png"})")));
}

}  // namespace
}  // namespace tarvo
