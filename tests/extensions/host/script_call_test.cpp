// Calling script code, compiling chunks, script errors and references.
#include "extensions/host/script_call.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "extensions/host/function_ref.h"
#include "extensions/host/lua_test_support.h"

namespace tarvo {
namespace {

using test::RenderValues;
using test::Sandbox;
using ::testing::HasSubstr;

TEST(CallWithBudget, LeavesResultsOrOneErrorValue) {
  Sandbox box;
  // The calls share one state and one budget, so each block ends with lua_settop(L, 0).
  // RenderValues(L, 1) reads from the bottom of the stack, and leftovers from an earlier call
  // would show up in its text.
  lua_State* L = box.L();
  ASSERT_TRUE(
      box.Eval("function add(a, b) return a + b, 'sum' end\n"
               "function fail(m) error(m, 0) end\n"
               "function throw_table() error({}) end"));

  lua_getglobal(L, "add");
  lua_pushinteger(L, 2);
  lua_pushinteger(L, 3);
  // The function goes on the stack first, then its two arguments. With LUA_MULTRET both returned
  // values stay, so 2 and 3 give 5 and 'sum'.
  ASSERT_TRUE(CallWithBudget(L, box.budget, "add", 1000, 2, LUA_MULTRET));
  EXPECT_EQ(RenderValues(L, 1), "5 'sum'");
  lua_settop(L, 0);

  lua_getglobal(L, "add");
  lua_pushinteger(L, 2);
  lua_pushinteger(L, 3);
  // Asking for exactly one result drops the second value: the same call now leaves 5 alone.
  ASSERT_TRUE(CallWithBudget(L, box.budget, "add", 1000, 2, 1));
  EXPECT_EQ(RenderValues(L, 1), "5");
  lua_settop(L, 0);

  lua_getglobal(L, "fail");
  lua_pushliteral(L, "no carrier");
  // The name given here becomes the phase of the error. The script raises its message at level 0,
  // so Lua puts no position in front and the text arrives unchanged.
  auto failed = CallWithBudget(L, box.budget, "start", 1000, 1, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().phase, "start");
  EXPECT_EQ(failed.error().message, "no carrier");
  EXPECT_EQ(failed.error().code, kScriptFailed);
  EXPECT_EQ(failed.error().Error(), "start: no carrier");
  // No results were asked for, yet one value remains: the error value stays on the stack after a
  // failure, and the caller has to remove it.
  EXPECT_EQ(lua_gettop(L), 1);
  lua_settop(L, 0);

  lua_getglobal(L, "throw_table");
  // A table is no message, so the error text describes the value by its type instead.
  auto odd = CallWithBudget(L, box.budget, "stop", 1000, 0, 0);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message, "(error object is a table value)");
  lua_settop(L, 0);
  // Two calls succeeded and two failed, and the budget must be disarmed after the last of them as
  // well.
  EXPECT_FALSE(box.budget.armed);
}

TEST(RunChunkWithBudget, KeepsAllResultsAndNamesTheCallerOnFailure) {
  Sandbox box;
  lua_State* L = box.L();
  ASSERT_TRUE(RunChunkWithBudget(L, box.budget, "entry", 500000, "@pkg/main.lua", "return 1, 'two', nil"));
  // The trailing nil counts as a result too; a chunk's values are not cut at the first nil.
  EXPECT_EQ(RenderValues(L, 1), "1 'two' nil");
  lua_settop(L, 0);

  // Taken before the failing load, so that the check below can show the budget was left untouched.
  const std::int64_t remaining = box.budget.remaining;
  auto syntax = RunChunkWithBudget(L, box.budget, "reload", 500000, "@pkg/main.lua", "if true then");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().phase, "reload");
  EXPECT_EQ(syntax.error().code, kScriptSyntax);
  EXPECT_EQ(syntax.error().message, kSyntaxErrorText);
  // Never armed.
  EXPECT_FALSE(box.budget.armed);
  // The name is still that of the earlier successful run, not "reload": a chunk that does not
  // compile fails before the budget is set up.
  EXPECT_EQ(box.budget.name, "entry");
  EXPECT_EQ(box.budget.remaining, remaining);
  lua_settop(L, 0);

  auto runtime = RunChunkWithBudget(L, box.budget, "entry", 500000, "@pkg/main.lua", "\nlocal x = nil + 1");
  ASSERT_FALSE(runtime);
  EXPECT_THAT(runtime.error().message, HasSubstr("pkg/main.lua:2: attempt to perform arithmetic"));
  lua_settop(L, 0);
}

TEST(CompileChunk, PopsTheChunkAndNeverRunsIt) {
  Sandbox box;
  lua_State* L = box.L();
  ASSERT_TRUE(CompileChunk(L, "=c", "ran = true"));
  EXPECT_EQ(lua_gettop(L), 0);
  // The chunk would have set this global, so nil shows that it was compiled but not executed.
  lua_getglobal(L, "ran");
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_settop(L, 0);

  auto bad = CompileChunk(L, "=c", "local = 1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().phase, "load");
  // The stack is empty after a failure as well, unlike CallWithBudget, which leaves its error
  // value there.
  EXPECT_EQ(lua_gettop(L), 0);
}

TEST(CheckLuaSyntax, CompilesOnly) {
  EXPECT_TRUE(CheckLuaSyntax(""));
  EXPECT_TRUE(CheckLuaSyntax("while true do end"));  // would never return if run
  EXPECT_TRUE(CheckLuaSyntax("ran = true"));
}

// The text under check is the user's own: the failure carries what the
// compiler says, so that the mistake can be found.
TEST(CheckLuaSyntax, PassesTheCompilersMessageOn) {
  const struct {
    const char* source;
    const char* message;
  } cases[] = {
      {"function f()\n  if x then\n", "[string \"syntax\"]:3: 'end' expected (to close 'if' at line 2) near <eof>"},
      {"local x == 1", "[string \"syntax\"]:1: unexpected symbol near '=='"},
      {"\n\nx = = 2", "[string \"syntax\"]:3: unexpected symbol near '='"},
      {"s = 'open\n", "[string \"syntax\"]:1: unfinished string near ''open'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    auto checked = CheckLuaSyntax(c.source);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().phase, "load");
    EXPECT_EQ(checked.error().code, kScriptSyntax);
    EXPECT_EQ(checked.error().message, c.message);
  }
  // The same text as a package's chunk keeps the generic message.
  Sandbox box;
  auto compiled = CompileChunk(box.L(), "@pkg/main.lua", "local x == 1");
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().message, kSyntaxErrorText);
}

TEST(ScriptError, UnwrapsOnlyEngineErrors) {
  // The engine's error travels as text inside the script's message, behind a position. Unwrap has
  // to find it there and give back the engine's code instead of kScriptFailed.
  const ScriptError engine{std::string(kScriptFailed), "process",
                           "pkg/main.lua:3: " + EngineError{"pattern too complex"}.Error()};
  ASSERT_TRUE(engine.Unwrap());
  EXPECT_EQ(engine.Unwrap()->code, kEngineFailed);
  const ScriptError plain{std::string(kScriptFailed), "process", "pkg/main.lua:3: boom"};
  EXPECT_FALSE(plain.Unwrap());
  EXPECT_EQ(plain.AsError().code, kScriptFailed);
  // AsError keeps the code and joins phase and message with a colon.
  EXPECT_EQ(plain.AsError().message, "process: pkg/main.lua:3: boom");
}

TEST(FunctionRef, StoresAnyValueUnderProcessWideNumbers) {
  Sandbox a;
  Sandbox b;
  lua_State* L = a.L();

  // Zero stands for no reference and pushes nil, which is why the stored numbers below must be
  // greater than 0.
  PushFunctionRef(L, 0);
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_settop(L, 0);

  lua_pushliteral(L, "ctx object");
  // Storing takes the value off the stack, and a plain string is accepted as well as a function.
  const FunctionRef text = StoreFunctionRef(L);
  EXPECT_EQ(lua_gettop(L), 0);
  ASSERT_TRUE(a.Eval("function f() return 'f' end"));
  lua_getglobal(L, "f");
  const FunctionRef fn = StoreFunctionRef(L);
  lua_pushinteger(b.L(), 7);
  const FunctionRef other = StoreFunctionRef(b.L());
  // A set drops duplicates, so a size of 3 means all three numbers differ, although one was made
  // in another state.
  EXPECT_EQ(std::set<FunctionRef>({text, fn, other}).size(), 3u);
  EXPECT_GT(text, 0);

  PushFunctionRef(L, text);
  EXPECT_EQ(RenderValues(L, 1), "'ctx object'");
  lua_settop(L, 0);
  PushFunctionRef(L, fn);
  // The pushed reference is the function itself, ready to be called like one read from a global.
  ASSERT_TRUE(CallWithBudget(L, a.budget, "f", 1000, 0, 1));
  EXPECT_EQ(RenderValues(L, 1), "'f'");
  lua_settop(L, 0);
  // A number made in another state names nothing here.
  PushFunctionRef(L, other);
  EXPECT_TRUE(lua_isnil(L, -1));
  lua_settop(L, 0);
}

}  // namespace
}  // namespace tarvo
