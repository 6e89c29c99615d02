// Control declarations, the id rules and the constructors.
#include "extensions/host/control_spec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/host/declaration_errors.h"
#include "extensions/host/declaration_test_support.h"

namespace tarvo {
namespace {

using test::DeclarationBox;
using test::JsonOrCode;
using ::testing::AllOf;
using ::testing::HasSubstr;

// The one control of `{controls = {<control>}}` as JSON, or its error code.
std::string ParseOne(DeclarationBox& box, const std::string& control) {
  // The fragment is wrapped in a table with nothing but a controls list, since ParseControls does
  // not ask for the name or function of a full declaration.
  auto controls = box.Parse("{controls = {" + control + "}}", ParseControls);
  if (!controls) return "error " + controls.error().code;
  // This text matches none of the expected values, so a wrong count shows up as a failed
  // comparison instead of an index outside the list.
  if (controls->size() != 1) return "not one control";
  return DumpJson((*controls)[0].ToJson());
}

struct ControlCase {
  const char* control;
  const char* expected;  // JSON, or "error <code>"
};

TEST(ParseControls, NormalisesEachKind) {
  // Text fields are trimmed, except the default of a text control. Kinds ignore case and outer
  // spaces, and an empty one means slider. A default of the wrong type is not an error: a slider
  // falls back to its minimum, so '2.5' with min 2 gives 2.0, a choice takes its first option, and
  // toggles and texts are left without one. Precision drops its fraction, so 2.9 becomes 2 and
  // -1.5 becomes -1. A blank label falls back to the id, and a single string serves as a list of
  // one option.
  const ControlCase cases[] = {
      {"{id = 'gain', min = -18, max = 18, step = 0.5, default = 0, unit = 'dB', precision = 1}",
       R"({"default":{"number":0.0},"help":"","id":"gain","label":"gain","max":18.0,"min":-18.0,"precision":1,)"
       R"("step":0.5,"type":"SLIDER","unit":"dB"})"},
      {"{id = 'x'}",
       R"({"default":{"number":0.0},"help":"","id":"x","label":"x","max":1.0,"min":0.0,"precision":-1,"step":0.0,)"
       R"("type":"SLIDER","unit":""})"},
      {"{id = ' x ', type = ' Range ', label = '  Level  ', help = ' h ', unit = ' Hz ', min = 2, max = 3, default = "
       "'2.5'}",
       R"({"default":{"number":2.0},"help":"h","id":"x","label":"Level","max":3.0,"min":2.0,"precision":-1,)"
       R"("step":0.0,"type":"SLIDER","unit":"Hz"})"},
      {"{id = 'x', label = '   ', precision = 2.9}",
       R"({"default":{"number":0.0},"help":"","id":"x","label":"x","max":1.0,"min":0.0,"precision":2,"step":0.0,)"
       R"("type":"SLIDER","unit":""})"},
      {"{id = 'x', precision = -1.5, step = 0}",
       R"({"default":{"number":0.0},"help":"","id":"x","label":"x","max":1.0,"min":0.0,"precision":-1,"step":0.0,)"
       R"("type":"SLIDER","unit":""})"},
      {"{id = 'carrier', type = 'toggle', default = true}",
       R"({"default":{"flag":true},"help":"","id":"carrier","label":"carrier","max":0.0,"min":0.0,"precision":-1,)"
       R"("step":0.0,"type":"CHECKBOX","unit":""})"},
      {"{id = 'c', type = ' Boolean', default = 1}",
       R"({"default":{},"help":"","id":"c","label":"c","max":0.0,"min":0.0,"precision":-1,"step":0.0,)"
       R"("type":"CHECKBOX","unit":""})"},
      {"{id = 'm', type = 'text', default = '  CQ DE  '}",
       R"({"default":{"text":"  CQ DE  "},"help":"","id":"m","label":"m","max":0.0,"min":0.0,"precision":-1,)"
       R"("step":0.0,"type":"TEXT","unit":""})"},
      {"{id = 'm', type = 'STRING', default = 5}",
       R"({"default":{},"help":"","id":"m","label":"m","max":0.0,"min":0.0,"precision":-1,"step":0.0,)"
       R"("type":"TEXT","unit":""})"},
      {"{id = 'edge', type = 'choice', options = {'a', 'b'}}",
       R"({"default":{"text":"a"},"help":"","id":"edge","label":"edge","max":0.0,"min":0.0,)"
       R"("options":[{"label":"a","value":"a"},{"label":"b","value":"b"}],"precision":-1,"step":0.0,)"
       R"("type":"CHOICE","unit":""})"},
      {"{id = 'edge', type = 'select', options = ' one ', default = 5}",
       R"({"default":{"text":"one"},"help":"","id":"edge","label":"edge","max":0.0,"min":0.0,)"
       R"("options":[{"label":"one","value":"one"}],"precision":-1,"step":0.0,"type":"CHOICE","unit":""})"},
      {"{id = 'e', type = 'combo', options = {{value = ' soft ', label = ' Soft edges '}, {value = 'hard'}, "
       "{value = 3, label = {}}}, default = 'hard'}",
       R"({"default":{"text":"hard"},"help":"","id":"e","label":"e","max":0.0,"min":0.0,)"
       R"("options":[{"label":"Soft edges","value":"soft"},{"label":"hard","value":"hard"},)"
       R"({"label":"3","value":"3"}],"precision":-1,"step":0.0,"type":"CHOICE","unit":""})"},
      // The spellings of our own beside the listed ones.
      {"{id = 'c', type = 'CheckBox'}",
       R"({"default":{},"help":"","id":"c","label":"c","max":0.0,"min":0.0,"precision":-1,"step":0.0,)"
       R"("type":"CHECKBOX","unit":""})"},
      {"{id = 'c', type = 'dropdown', options = 'a'}",
       R"({"default":{"text":"a"},"help":"","id":"c","label":"c","max":0.0,"min":0.0,)"
       R"("options":[{"label":"a","value":"a"}],"precision":-1,"step":0.0,"type":"CHOICE","unit":""})"},
      {"{id = 'x', type = ''}",
       R"({"default":{"number":0.0},"help":"","id":"x","label":"x","max":1.0,"min":0.0,"precision":-1,"step":0.0,)"
       R"("type":"SLIDER","unit":""})"},
  };
  // The box is shared by all cases, so they also show that one parse leaves nothing behind that
  // changes the next.
  DeclarationBox box;
  for (const ControlCase& c : cases) EXPECT_EQ(ParseOne(box, c.control), c.expected) << c.control;
}

TEST(ParseControls, RefusesBadControlsWithTheirCode) {
  // Missing slider bounds are 0 and 1, which is why min = 5 alone is refused, as are equal bounds
  // and any that are not finite. The number 42 is read as an id and breaks the id rules, while a
  // table counts as no id. NaN and 2^63 do not fit a signed 64-bit integer, so precision must
  // refuse them rather than convert them. Option values are trimmed before they are compared, so '
  // a' repeats 'a', but a choice's default is not trimmed and ' a ' finds no match.
  const ControlCase cases[] = {
      {"{id = 'x', color = 'red'}", "error declaration.unknown_key"},
      {"{label = 'x'}", "error declaration.missing_id"},
      {"{id = {}}", "error declaration.missing_id"},
      {"{id = '   '}", "error declaration.identifier"},
      {"{id = '9lives'}", "error declaration.identifier"},
      {"{id = 42}", "error declaration.identifier"},
      {"{id = 'a-b'}", "error declaration.identifier"},
      {"{id = string.rep('a', 65)}", "error declaration.identifier"},
      {"{id = 'x', type = 'knob'}", "error declaration.control_type"},
      {"{id = 'x', label = string.rep('a', 81)}", "error declaration.too_long"},
      {"{id = 'x', help = string.rep('h', 301)}", "error declaration.too_long"},
      {"{id = 'x', unit = string.rep('u', 17)}", "error declaration.too_long"},
      {"{id = 't', type = 'toggle', precision = 1}", "error declaration.key_for_kind"},
      {"{id = 'c', type = 'choice', options = {'a'}, unit = 'Hz'}", "error declaration.key_for_kind"},
      {"{id = 't', type = 'text', options = {'a'}}", "error declaration.key_for_kind"},
      {"{id = 'x', precision = 9}", "error declaration.precision"},
      {"{id = 'x', precision = 0/0}", "error declaration.precision"},
      {"{id = 'x', precision = 2^63}", "error declaration.precision"},
      {"{id = 'x', precision = 'two'}", "error declaration.field_type"},
      {"{id = 'x', min = 'low'}", "error declaration.field_type"},
      {"{id = 'x', min = 5}", "error declaration.slider"},
      {"{id = 'x', min = 1, max = 1}", "error declaration.slider"},
      {"{id = 'x', min = 0/0}", "error declaration.slider"},
      {"{id = 'x', max = 1/0}", "error declaration.slider"},
      {"{id = 'x', step = -1}", "error declaration.slider"},
      {"{id = 'x', step = 1/0}", "error declaration.slider"},
      {"{id = 'x', default = 20, max = 10}", "error declaration.slider"},
      {"{id = 'x', default = -0.5}", "error declaration.slider"},
      {"{id = 'c', type = 'choice'}", "error declaration.options"},
      {"{id = 'c', type = 'choice', options = {}}", "error declaration.options"},
      {"{id = 'c', type = 'choice', options = '  '}", "error declaration.options"},
      {"{id = 'c', type = 'choice', options = {5}}", "error declaration.options"},
      {"{id = 'c', type = 'choice', options = {{label = 'x'}}}", "error declaration.options"},
      {"{id = 'c', type = 'choice', options = {{value = 'a', label = ' '}}}", "error declaration.options"},
      {"{id = 'c', type = 'choice', options = {{value = 'a', color = 1}}}", "error declaration.unknown_key"},
      {"{id = 'c', type = 'choice', options = {'a', ' a'}}", "error declaration.duplicate_option"},
      {"{id = 'c', type = 'choice', options = {'a'}, default = 'b'}", "error declaration.choice_default"},
      {"{id = 'c', type = 'choice', options = {{value = ' a '}}, default = ' a '}", "error declaration.choice_default"},
      // Options are read for every kind, so a slider's broken options fail
      // before its kind's key check could.
      {"{id = 's', options = {true}}", "error declaration.options"},
  };
  DeclarationBox box;
  for (const ControlCase& c : cases) EXPECT_EQ(ParseOne(box, c.control), c.expected) << c.control;
  // The limits themselves pass.
  for (const char* control : {"{id = string.rep('a', 64)}", "{id = 'x', label = string.rep('a', 80)}",
                              "{id = 'x', help = string.rep('h', 300)}", "{id = 'x', unit = string.rep('u', 16)}",
                              "{id = 'x', precision = 8}", "{id = 'x', precision = -1}", "{id = 'x', default = 1}"})
    EXPECT_THAT(ParseOne(box, control), HasSubstr("\"id\"")) << control;
}

TEST(ParseControls, ReportsTheFaultItsStepsMeetFirst) {
  // Each table has two faults, and the code tells which step comes first. The order is unknown
  // keys, id, kind, label length, precision, slider range and then help length. Reordering the
  // parser's steps changes which fault a user sees, even though the same tables are refused.
  const ControlCase cases[] = {
      {"{id = '9', type = 'knob'}", "error declaration.identifier"},
      {"{id = 'x', type = 'knob', label = string.rep('a', 81)}", "error declaration.control_type"},
      {"{id = 'x', label = string.rep('a', 81), precision = 9}", "error declaration.too_long"},
      {"{id = 'x', precision = 9, min = 5}", "error declaration.precision"},
      {"{id = 'x', min = 5, help = string.rep('h', 301)}", "error declaration.slider"},
      {"{id = 'x', min = 'low', Color = 1}", "error declaration.unknown_key"},
      {"{min = 'low'}", "error declaration.missing_id"},
  };
  DeclarationBox box;
  for (const ControlCase& c : cases) EXPECT_EQ(ParseOne(box, c.control), c.expected) << c.control;
}

TEST(ParseControls, MessagesNameWhatFailed) {
  // The message has to contain each of the parts, in any order and with any wording around them.
  struct Case {
    const char* declaration;
    std::vector<std::string> parts;
  };
  // Controls and options are counted from one, as in Lua. A refused kind is quoted as it was
  // written, with its trailing space, while a key that does not fit is reported under the
  // normalised kind, so a toggle is called a checkbox.
  const Case cases[] = {
      {"{controls = 'gain'}", {"controls"}},
      {"{controls = {{id = 'a'}, 5}}", {"control 2"}},
      {"{controls = {{id = 'gain', Unit = 'dB'}}}", {"control", "'Unit'"}},
      {"{controls = {{id = 'x', type = 'Knob '}}}", {"'x'", "'Knob '"}},
      {"{controls = {{id = 'x', type = 'toggle', unit = 'dB'}}}", {"'x'", "'unit'", "checkbox"}},
      {"{controls = {{id = 'x'}, {id = 'bad id'}}}", {"control 2", "'bad id'"}},
      {"{controls = {{id = 'x', type = 'choice', options = {'a', 'a'}}}}", {"'x'", "'a'"}},
      {"{controls = {{id = 'x', type = 'choice', options = {{value = 'a', tint = 1}}}}}", {"option 1", "'tint'"}},
      {"{controls = {{id = 'x', type = 'choice', options = {'a', true}}}}", {"option 2"}},
      {"{controls = {{id = 'x', max = 'high'}}}", {"'max'"}},
  };
  DeclarationBox box;
  for (const Case& c : cases) {
    auto controls = box.Parse(c.declaration, ParseControls);
    // Asserted before error() is read, since a successful result holds no error.
    ASSERT_FALSE(controls) << c.declaration;
    for (const std::string& part : c.parts) EXPECT_THAT(controls.error().message, HasSubstr(part)) << c.declaration;
  }
}

TEST(ParseControls, ListsInOrderAndReadsNothingElse) {
  DeclarationBox box;
  // A missing list, an empty one and one with just a named key all give no controls and no error.
  // The list part of the table is read, and the key n is ignored.
  for (const char* declaration : {"{}", "{controls = {}}", "{controls = {n = {id = 'x'}}}"}) {
    auto controls = box.Parse(declaration, ParseControls);
    ASSERT_TRUE(controls) << declaration;
    EXPECT_TRUE(controls->empty()) << declaration;
  }
  auto controls =
      box.Parse("{controls = {{id = 'b'}, {id = 'a', type = 'text'}, {id = 'c', type = 'toggle'}}}", ParseControls);
  ASSERT_TRUE(controls);
  ASSERT_EQ(controls->size(), 3u);
  // The declared order is kept; the ids are not sorted.
  EXPECT_EQ((*controls)[0].id, "b");
  EXPECT_EQ((*controls)[1].type, control_kind::kText);
  EXPECT_EQ((*controls)[2].type, control_kind::kCheckbox);
}

// Just the id is set, because CheckUniqueIds compares nothing else of a control; the rest keeps
// its defaults.
ControlSpec ControlWithId(std::string id) {
  ControlSpec spec;
  spec.id = std::move(id);
  return spec;
}

InputSpec InputWithId(std::string id) {
  InputSpec spec;
  spec.id = std::move(id);
  return spec;
}

TEST(CheckUniqueIds, NamesTheIdAndItsFirstUse) {
  // Controls and inputs share one set of ids, so a repeat is refused within either list and
  // between the two.
  const std::vector<ControlSpec> controls = {ControlWithId("gain"), ControlWithId("picture")};
  EXPECT_TRUE(CheckUniqueIds(controls, {InputWithId("AUDIO")}));
  auto with_input = CheckUniqueIds(controls, {InputWithId("picture")});
  ASSERT_FALSE(with_input);
  EXPECT_EQ(with_input.error().code, kDeclDuplicateId);
  // The message names the kind of the first use: the input 'picture' clashes with a control, so
  // the word control must appear.
  EXPECT_THAT(with_input.error().message, AllOf(HasSubstr("'picture'"), HasSubstr("control")));
  // With no controls at all, the first use is itself an input.
  auto inputs_only = CheckUniqueIds({}, {InputWithId("a"), InputWithId("a")});
  ASSERT_FALSE(inputs_only);
  EXPECT_THAT(inputs_only.error().message, HasSubstr("input"));
  EXPECT_FALSE(CheckUniqueIds({ControlWithId("x"), ControlWithId("x")}, {}));
}

TEST(ControlSpec, FromJsonReadsBackToJson) {
  DeclarationBox box;
  // One control of each kind, so the round trip covers a number, a flag and a text default as well
  // as options with and without a label of their own.
  auto controls = box.Parse(
      "{controls = {{id = 'g', min = -1, max = 1, step = 0.1, precision = 2, unit = 'dB', help = 'h'},"
      " {id = 't', type = 'toggle', default = true}, {id = 'm', type = 'text', default = ' x '},"
      " {id = 'e', type = 'choice', options = {'a', {value = 'b', label = 'B'}}, default = 'b'}}}",
      ParseControls);
  ASSERT_TRUE(controls);
  for (const ControlSpec& spec : *controls) {
    auto back = ControlSpec::FromJson(spec.ToJson());
    ASSERT_TRUE(back) << back.error().message;
    // Whole specifications are compared, so a field that ToJson or FromJson leaves out would show
    // as a difference unless it holds its default.
    EXPECT_EQ(*back, spec) << spec.id;
  }
  // JSON of the wrong shape gives an error instead of an exception or a half-filled specification:
  // a numeric id, a numeric option value and an array in place of the object.
  EXPECT_FALSE(ControlSpec::FromJson(Json::parse(R"({"id": 5})")));
  EXPECT_FALSE(ControlSpec::FromJson(Json::parse(R"({"id": "x", "options": [{"value": 1}]})")));
  EXPECT_FALSE(ControlSpec::FromJson(Json::parse(R"(["x"])")));
}

// The table a constructor returns, as "key=value" pairs in key order.
std::string Construct(DeclarationBox& box, const std::string& call) {
  // Lua's pairs has no fixed order, so the keys are sorted before they are joined; otherwise the
  // expected texts could not be compared.
  auto rendered =
      box.Eval("local t = " + call +
               "\n local keys = {}\n for k in pairs(t) do keys[#keys + 1] = k end\n table.sort(keys)\n"
               " local out = {}\n for _, k in ipairs(keys) do out[#out + 1] = k .. '=' .. tostring(t[k]) end\n"
               " return table.concat(out, ' ')");
  if (!rendered) return "error " + rendered.error().message;
  return *rendered;
}

TEST(ControlConstructors, AssembleTablesWithTheirKind) {
  // The constructor's kind and the id argument override the same keys in the table: type =
  // 'choice' and id = 'other' give way to slider and gain. The call works with a dot or a colon,
  // and with an id and a table or one table alone; a nil table counts as none. Ids are not trimmed
  // or required here, as that is left to the parser. The inner quotes come from Eval, which
  // renders strings in quotes.
  const ControlCase cases[] = {
      {"tarvo.controls.slider('gain', {type = 'choice', id = 'other', min = -1})", "'id=gain min=-1 type=slider'"},
      {"tarvo.controls.slider(' gain ')", "'id= gain  type=slider'"},
      {"tarvo.controls.toggle('carrier', nil)", "'id=carrier type=toggle'"},
      {"tarvo.controls:toggle('carrier', {default = true})", "'default=true id=carrier type=toggle'"},
      {"tarvo.controls.text{id = 'm', default = 'CQ'}", "'default=CQ id=m type=text'"},
      {"tarvo.controls:choice{id = 'e'}", "'id=e type=choice'"},
      {"tarvo.inputs.image('picture', {required = true})", "'id=picture required=true type=image'"},
      {"tarvo.inputs.audio{}", "'type=audio'"},
      {"tarvo.inputs.video('v')", "'id=v type=video'"},
      {"tarvo.inputs:file{type = 'image', id = 'f'}", "'id=f type=file'"},
  };
  DeclarationBox box;
  for (const ControlCase& c : cases) EXPECT_EQ(Construct(box, c.control), c.expected) << c.control;
}

TEST(ControlConstructors, RaiseAtTheCallNamingTheConstructor) {
  // The first argument must be a string or a table and the second, when given, a table. The
  // position is that of the script's call, so a user is led to the faulty line.
  const ControlCase cases[] = {
      {"tarvo.controls.slider()", "case:1: tarvo.controls.slider"},
      {"tarvo.controls.slider(5)", "case:1: tarvo.controls.slider"},
      {"tarvo.controls.toggle(true)", "case:1: tarvo.controls.toggle"},
      {"tarvo.controls.choice(print)", "case:1: tarvo.controls.choice"},
      {"tarvo.controls.text('m', 'not a table')", "case:1: tarvo.controls.text"},
      {"tarvo.inputs.file(1, 2)", "case:1: tarvo.inputs.file"},
  };
  DeclarationBox box;
  // A substring is enough, since Construct puts "error " in front of the message.
  for (const ControlCase& c : cases) EXPECT_THAT(Construct(box, c.control), HasSubstr(c.expected)) << c.control;
}

TEST(ControlConstructors, TheirTablesParseAsDeclarations) {
  DeclarationBox box;
  // The constructor's table goes straight into the controls list, as in a real declaration, and
  // its lower-case kind is normalised by the parser.
  EXPECT_EQ(ParseOne(box, "tarvo.controls.choice('edge', {options = {'soft', 'hard'}, default = 'hard'})"),
            R"({"default":{"text":"hard"},"help":"","id":"edge","label":"edge","max":0.0,"min":0.0,)"
            R"("options":[{"label":"soft","value":"soft"},{"label":"hard","value":"hard"}],"precision":-1,)"
            R"("step":0.0,"type":"CHOICE","unit":""})");
  EXPECT_EQ(ParseOne(box, "tarvo.controls.toggle('preemph', {default = true, label = 'Pre-emphasis'})"),
            R"({"default":{"flag":true},"help":"","id":"preemph","label":"Pre-emphasis","max":0.0,"min":0.0,)"
            R"("precision":-1,"step":0.0,"type":"CHECKBOX","unit":""})");
  // The constructor accepts a unit on a toggle without complaint; the fault appears when the table
  // is parsed.
  EXPECT_EQ(ParseOne(box, "tarvo.controls.toggle('t', {unit = 'x'})"), "error declaration.key_for_kind");
}

}  // namespace
}  // namespace tarvo
