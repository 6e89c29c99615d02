// Audio add-on declarations.
#include "extensions/host/addon_def.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/host/declaration_test_support.h"

namespace tarvo {
namespace {

using test::DeclarationBox;
using test::JsonOrCode;
using ::testing::HasSubstr;

// Feeds Lua add-on tables to ParseAddOn and checks the JSON or error code, then the stored
// function references and the wording of the messages. Two tables with several faults at once pin
// the order of the parser's checks. The references do not appear in the JSON, so the second test
// reads them from the parsed definition.
TEST(ParseAddOn, ReadsDeclarationsAndRefusesFaults) {
  struct Case {
    const char* declaration;
    const char* expected;  // JSON, or "error <code>"
  };
  // The name is trimmed but the description is not. C++ turns '\\t' and 'a\\127b' into Lua
  // escapes, so the parser sees a lone tab, which trims to nothing, and a name holding the control
  // byte 127. The slider gives no default and gets its minimum, -18, rather than zero.
  const Case cases[] = {
      {"{name = ' Gain ', description = '  spaced  ', process = print}",
       R"({"controls":[],"description":"  spaced  ","name":"Gain"})"},
      {"{name = 'Gain', process = print, controls = {tarvo.controls.slider('gain_db', {min = -18, max = 18})}}",
       R"({"controls":[{"default":{"number":-18.0},"help":"","id":"gain_db","label":"gain_db","max":18.0,)"
       R"("min":-18.0,"precision":-1,"step":0.0,"type":"SLIDER","unit":""}],"description":"","name":"Gain"})"},
      {"{name = 'Gain'}", "error declaration.no_function"},
      {"{name = 'Gain', process = 'run'}", "error declaration.no_function"},
      {"{name = 'Gain', process = print, start = 5}", "error declaration.field_type"},
      {"{name = 'Gain', process = print, stop = true}", "error declaration.field_type"},
      {"{name = 'Gain', process = print, run = print}", "error declaration.unknown_key"},
      {"{name = 'Gain', process = print, inputs = {}}", "error declaration.unknown_key"},
      {"{process = print}", "error declaration.missing_name"},
      {"{name = '\\t', process = print}", "error declaration.name_empty"},
      {"{name = 'a\\127b', process = print}", "error declaration.name_invalid"},
      {"{name = 'Gain', process = print, controls = {{id = 'g'}, {id = 'g', type = 'toggle'}}}",
       "error declaration.duplicate_id"},
      {"{name = 'Gain', process = print, controls = {{id = 'g', min = 2}}}", "error declaration.slider"},
      // The key walk comes first, then the name, then the function.
      {"{process = 5, Run = 1}", "error declaration.unknown_key"},
      {"{process = 5}", "error declaration.missing_name"},
      {"{name = 'Gain', start = 5}", "error declaration.no_function"},
  };
  DeclarationBox box;
  for (const Case& c : cases) EXPECT_EQ(JsonOrCode(box.Parse(c.declaration, ParseAddOn)), c.expected) << c.declaration;
}

TEST(ParseAddOn, StoresItsFunctionsAndNamesItsFaults) {
  DeclarationBox box;
  auto only_process = box.Parse("{name = 'Gain', process = print}", ParseAddOn);
  ASSERT_TRUE(only_process);
  EXPECT_NE(only_process->processRef, 0);
  // Zero stands for a function that was not declared, so start and stop may be left out while
  // process may not.
  EXPECT_EQ(only_process->startRef, 0);
  EXPECT_EQ(only_process->stopRef, 0);
  auto all = box.Parse("{name = 'Gain', process = print, start = print, stop = print}", ParseAddOn);
  ASSERT_TRUE(all);
  EXPECT_NE(all->startRef, 0);
  // Both keys hold the same Lua function, yet each gets a reference of its own.
  EXPECT_NE(all->stopRef, all->startRef);

  EXPECT_THAT(box.Parse("{name = 'Soft Clip'}", ParseAddOn).error().message, HasSubstr("'Soft Clip'"));
  EXPECT_THAT(box.Parse("{name = 'Gain', process = print, start = 5}", ParseAddOn).error().message,
              HasSubstr("'start'"));
  // Keys are matched by exact case, so 'Stop' is an unknown key and not a stop function of the
  // wrong type.
  EXPECT_THAT(box.Parse("{name = 'Gain', process = print, Stop = 5}", ParseAddOn).error().message, HasSubstr("add-on"));
  EXPECT_THAT(box.Parse("{name = ''}", ParseAddOn).error().message, HasSubstr("add-on"));
}

}  // namespace
}  // namespace tarvo
