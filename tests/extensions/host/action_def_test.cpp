// Action declarations.
#include "extensions/host/action_def.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/host/declaration_test_support.h"

namespace tarvo {
namespace {

using test::DeclarationBox;
using test::JsonOrCode;
using ::testing::HasSubstr;

// Feeds Lua action tables to ParseAction and compares either the resulting JSON or the error code,
// then calls the stored function reference to see which key supplied it. The JSON carries no
// function, so the first test cannot tell run from action; the second one can. Both work through a
// DeclarationBox, which evaluates the table text and hands it to the parser.
TEST(ParseAction, ReadsDeclarationsAndRefusesFaults) {
  struct Case {
    const char* declaration;
    const char* expected;  // JSON, or "error <code>"
  };
  // A run value that is not a function is passed over when action holds one, and fails with
  // no_function when nothing else is left. The description keeps its outer spaces.
  const Case cases[] = {
      {"{name = 'Quick Tune', run = print}", R"({"controls":[],"description":"","name":"Quick Tune"})"},
      {"{name = 'Quick Tune', action = print, description = ' d '}",
       R"({"controls":[],"description":" d ","name":"Quick Tune"})"},
      {"{name = 'T', run = 'not a function', action = print, controls = {{id = 'f', type = 'text', default = "
       "'7100000'}}}",
       R"({"controls":[{"default":{"text":"7100000"},"help":"","id":"f","label":"f","max":0.0,"min":0.0,)"
       R"("precision":-1,"step":0.0,"type":"TEXT","unit":""}],"description":"","name":"T"})"},
      {"{name = 'T'}", "error declaration.no_function"},
      {"{name = 'T', run = 'x'}", "error declaration.no_function"},
      {"{name = 'T', run = print, process = print}", "error declaration.unknown_key"},
      {"{name = 'T', run = print, controls = {{id = 'x'}, {id = 'x'}}}", "error declaration.duplicate_id"},
      {"{run = print}", "error declaration.missing_name"},
  };
  DeclarationBox box;
  for (const Case& c : cases) EXPECT_EQ(JsonOrCode(box.Parse(c.declaration, ParseAction)), c.expected) << c.declaration;
}

TEST(ParseAction, TakesRunBeforeAction) {
  DeclarationBox box;
  lua_State* L = box.L();
  for (auto [declaration, ran] :
       {std::pair{"{name = 'T', run = function() return 'run' end,"
                  " action = function() return 'action' end}",
                  "run"},
        std::pair{"{name = 'T', run = 1, action = function() return 'action' end}", "action"}}) {
    auto def = box.Parse(declaration, ParseAction);
    ASSERT_TRUE(def) << declaration;
    PushFunctionRef(L, def->runRef);
    // The function must leave its one result on top of the stack, where it is read and then popped
    // before the next declaration.
    ASSERT_TRUE(CallWithBudget(L, box.budget, "test", 1000, 0, 1));
    EXPECT_STREQ(lua_tostring(L, -1), ran);
    lua_pop(L, 1);
  }
  auto none = box.Parse("{name = 'Status Action'}", ParseAction);
  ASSERT_FALSE(none);
  // The message quotes the declared name, so a user can find the faulty action.
  EXPECT_THAT(none.error().message, HasSubstr("'Status Action'"));
  EXPECT_THAT(box.Parse("{name = 'T', process = print}", ParseAction).error().message,
              HasSubstr("unknown key 'process' in action"));
}

}  // namespace
}  // namespace tarvo
