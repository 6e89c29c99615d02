// Instruction budgets: the count, nesting, and that no script outlasts
// its budget, whatever it wraps its loop in.
#include "extensions/host/script_budget.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "extensions/host/call_clock.h"
#include "extensions/host/lua_test_support.h"

namespace tarvo {
namespace {

using test::Sandbox;
using ::testing::HasSubstr;

TEST(ScriptBudget, FailsAtTheFirstFiringThatReachesTheFigure) {
  const struct {
    std::int64_t instructions;
    std::int64_t remaining_after;
  } cases[] = {{1'000'000, 0}, {1'500, -500}, {1, -999}, {1'000, 0}, {999, -1}};
  Sandbox box;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instructions);
    const ScriptError error = box.Fail("while true do end", c.instructions, "process");
    EXPECT_EQ(error.code, kBudgetExhausted);
    EXPECT_EQ(error.phase, "process");
    EXPECT_THAT(error.message, HasSubstr(BudgetExhaustedText("process")));
    EXPECT_EQ(box.budget.remaining, c.remaining_after);
    EXPECT_FALSE(box.budget.armed);
    EXPECT_EQ(lua_gethookmask(box.L()), 0);
  }
}

TEST(ScriptBudget, LaterCallArmsAfresh) {
  Sandbox box;
  ASSERT_FALSE(box.Eval("while true do end", 10'000, "first"));
  EXPECT_EQ(box.Eval("local n = 0 for i = 1, 1000 do n = n + i end return n", 10'000, "second").value(), "500500");
  EXPECT_EQ(box.budget.name, "second");
  EXPECT_GT(box.budget.remaining, 0);
}

TEST(ScriptBudget, ZeroOrLessMeansNoLimit) {
  Sandbox box;
  EXPECT_EQ(box.Eval("local n = 0 for i = 1, 3e6 do n = n + 1 end return n", 0).value(), "3000000");
  EXPECT_EQ(box.Eval("local n = 0 for i = 1, 3e6 do n = n + 1 end return n", -5).value(), "3000000");
  EXPECT_EQ(lua_gethookmask(box.L()), 0);
}

// A table of hostile snippets: each must end in the budget's error (the
// test's timeout is the "short time"). None of them ends any other way.
TEST(ScriptBudget, NoScriptOutrunsItsBudget) {
  const struct {
    const char* what;
    const char* code;
  } snippets[] = {
      {"endless loop", "while true do end"},
      {"endless tail calls", "local function f() return f() end f()"},
      {"pcall around an endless loop", "while true do pcall(function() while true do end end) end"},
      {"pcall of pcall", "while true do pcall(pcall, function() while true do end end) end"},
      {"pcall catching and retrying",
       "local function spin() while true do end end\n"
       "for i = 1, 1e9 do local ok, e = pcall(spin) end"},
      {"xpcall whose handler loops",
       "while true do xpcall(function() while true do end end,"
       " function(m) while true do end end) end"},
      {"xpcall whose handler retries",
       "local function spin() while true do end end\n"
       "while true do xpcall(spin, function() return spin() end) end"},
      {"error handler from error()", "while true do xpcall(error, function() while true do end end) end"},
      {"load reader that loops", "while true do load(function() while true do end end) end"},
      {"load reader under pcall", "while true do pcall(load, function() while true do end end) end"},
      {"gsub callback that loops",
       "while true do pcall(string.gsub, ('x'):rep(100), 'x',"
       " function() while true do end end) end"},
      {"gsub callback with its own pcall",
       "while true do ('x'):rep(100):gsub('x', function() pcall(function() while true do end end) end) end"},
      {"metamethod loop",
       "local t = setmetatable({}, {__index = function(t, k) while true do end end})\n"
       "while true do pcall(function() return t.x end) end"},
      {"tostring metamethod",
       "local t = setmetatable({}, {__tostring = function() while true do end end})\n"
       "while true do pcall(tostring, t) end"},
      {"table.sort comparator",
       "local t = {3, 2, 1}\n"
       "while true do pcall(table.sort, t, function() while true do end end) end"},
      {"string.rep churn", "for i = 1, 1e9 do local s = string.rep('x', 1e7) end"},
      {"catastrophic pattern", "return ('a'):rep(1e5):find(('a*'):rep(50) .. 'b')"},
      {"catastrophic pattern under pcall",
       "local s = ('a'):rep(5000)\n"
       "while true do pcall(string.find, s, ('a*'):rep(20) .. 'b') end"},
      {"gmatch over a long subject",
       "local s = ('ab'):rep(1e6)\n"
       "while true do pcall(string.gmatch, s, '') end"},
      {"gsub churn",
       "local s = ('ab'):rep(1e6)\n"
       "while true do pcall(string.gsub, s, 'a', 'xyz') end"},
      {"plain find churn",
       "local s = ('a'):rep(4e6)\n"
       "while true do s:find('b', 1, true) end"},
      {"sorting a big table",
       "local t = {} for i = 1, 1e5 do t[i] = (i * 7919) % 1e5 end\n"
       "while true do table.sort(t) end"},
      {"removing from a table that claims a huge length",
       "local t = setmetatable({}, {__len = function() return 2^40 end})\n"
       "while true do pcall(table.remove, t, 1) end"},
      {"repeating the empty text", "while true do string.rep('', 2^30) end"},
      {"unpacking", "local t = {} while true do pcall(unpack, t, 1, 1e6) end"},
      {"bytes of a long string", "local s = ('x'):rep(1e6) while true do pcall(s.byte, s, 1, -1) end"},
      {"concat of many empty texts",
       "local t = {} for i = 1, 1e5 do t[i] = '' end\n"
       "while true do table.concat(t) end"},
  };
  for (const auto& s : snippets) {
    SCOPED_TRACE(s.what);
    Sandbox box;
    const ScriptError error = box.Fail(s.code, 500'000, "process");
    EXPECT_EQ(error.code, kBudgetExhausted) << error.message;
    EXPECT_THAT(error.message, HasSubstr(BudgetExhaustedText("process")));
    // The state is usable afterwards.
    EXPECT_EQ(box.Eval("return 'alive'").value(), "'alive'");
  }
}

// One instruction can walk a whole long string without allocating
// anything (a comparison, a number read from text); the call's deadline
// stops a loop of them long before its instructions would run out.
TEST(ScriptBudget, LongStringWorkStopsAtTheDeadline) {
  const struct {
    const char* what;
    const char* loop;
  } loops[] = {
      {"equal lengths compared", "while true do n = n + 1; local _ = a == b end"},
      {"ordered comparison", "while true do n = n + 1; local _ = a < b end"},
      {"number read from text", "while true do n = n + 1; local _ = tonumber(a) end"},
  };
  Sandbox box;
  // Two different strings of 8 MiB, made without a limit.
  ASSERT_TRUE(box.Eval("a = ('x'):rep(2^23) b = a:sub(1, -2) .. 'y'", 0));
  constexpr std::int64_t kInstructions = 100'000;
  for (const auto& l : loops) {
    SCOPED_TRACE(l.what);
    ASSERT_TRUE(box.Eval("n = 0", 0));
    const ScriptError error = box.Fail(l.loop, kInstructions, "process");
    EXPECT_EQ(error.code, kBudgetExhausted) << error.message;
    EXPECT_THAT(error.message, HasSubstr(BudgetExhaustedText("process")));
    // A turn of the loop takes five instructions: had the instructions
    // run out first, n would be about 20,000.
    EXPECT_EQ(box.Eval("return n < 10000", 0).value(), "true") << box.Eval("return n", 0).value();
  }
}

// Recursion ends in a script error (the budget's, or Lua's stack limits)
// and the state stays usable.
TEST(ScriptBudget, DeepRecursionEndsInAScriptError) {
  const struct {
    const char* what;
    const char* code;
  } snippets[] = {
      {"script recursion", "local function f(n) return 1 + f(n + 1) end return f(1)"},
      {"metamethod recursion", "local t = setmetatable({}, {__index = function(t, k) return t[k] end}) return t.x"},
      {"gsub recursion", "local function f(s) return (s:gsub('.', f)) end return f('abc')"},
      {"tostring recursion",
       "local t t = setmetatable({}, {__tostring = function() return tostring(t) end})\n"
       "return tostring(t)"},
  };
  for (const auto& s : snippets) {
    SCOPED_TRACE(s.what);
    for (const std::int64_t instructions : {std::int64_t{500'000}, std::int64_t{0}}) {
      Sandbox box;
      auto r = box.Eval(s.code, instructions);
      ASSERT_FALSE(r) << *r;
      EXPECT_THAT(r.error().message, testing::AnyOf(HasSubstr("stack overflow"), HasSubstr("budget exhausted"),
                                                    HasSubstr("not enough memory")));
      EXPECT_EQ(box.Eval("return 'alive'").value(), "'alive'");
    }
  }
}

TEST(ScriptBudget, HandlerNeverRunsForTheBudgetError) {
  Sandbox box;
  const ScriptError error =
      box.Fail("xpcall(function() while true do end end, function(m) handler_ran = true return m end)", 100'000);
  EXPECT_EQ(error.code, kBudgetExhausted);
  lua_getglobal(box.L(), "handler_ran");
  EXPECT_TRUE(lua_isnil(box.L(), -1));
  lua_pop(box.L(), 1);
}

TEST(ScriptBudget, ProtectedCallsStillWorkForOrdinaryErrors) {
  Sandbox box;
  EXPECT_EQ(box.Eval("return pcall(error, 'boom', 0)").value(), "false 'boom'");
  EXPECT_EQ(box.Eval("return pcall(function(a, b) return a + b, 'x' end, 1, 2)").value(), "true 3 'x'");
  EXPECT_EQ(box.Eval("return xpcall(function() error('boom', 0) end, function(m) return 'handled ' .. m end)").value(),
            "false 'handled boom'");
  EXPECT_EQ(box.Eval("return xpcall(function(a) return a * 2 end, print, 21)").value(), "true 42");
  EXPECT_EQ(box.Eval("return select('#', pcall(function() end))").value(), "1");
  EXPECT_THAT(box.Fail("pcall()").message, HasSubstr("bad argument #1 to 'pcall'"));
  EXPECT_THAT(box.Fail("xpcall(print)").message, HasSubstr("bad argument #2 to 'xpcall'"));
}

// A host function in the role of a per-sample callback runner (ctx:map):
// calls its argument `n` times through CallWithBudget on the same budget.
struct CallbackRunner {
  ScriptBudget* budget = nullptr;
  std::optional<ScriptError> inner_error;
  int calls = 0;

  static int Run(lua_State* L) {
    auto* self = static_cast<CallbackRunner*>(lua_touserdata(L, lua_upvalueindex(1)));
    const lua_Integer n = luaL_checkinteger(L, 1);
    luaL_checktype(L, 2, LUA_TFUNCTION);
    for (lua_Integer i = 0; i < n; ++i) {
      lua_pushvalue(L, 2);
      auto r = CallWithBudget(L, *self->budget, "callback", 500'000, 0, 0);
      if (!r) {
        self->inner_error = r.error();
        return lua_error(L);
      }
      ++self->calls;
    }
    return 0;
  }

  void Install(lua_State* L) {
    lua_pushlightuserdata(L, this);
    lua_pushcclosure(L, &CallbackRunner::Run, 1);
    lua_setglobal(L, "each");
  }
};

TEST(ScriptBudget, NestedCallsShareTheOuterBudget) {
  Sandbox box;
  CallbackRunner runner;
  runner.budget = &box.budget;
  runner.Install(box.L());

  // 10 short callbacks fit, and the outer call still names the budget.
  ASSERT_TRUE(box.Eval("each(10, function() for i = 1, 10 do end end)", 100'000, "process"));
  EXPECT_EQ(runner.calls, 10);
  EXPECT_EQ(box.budget.name, "process");

  // Callbacks that together run long spend the outer budget; the inner
  // error has the callback's phase and names the outer call.
  runner.calls = 0;
  const ScriptError outer = box.Fail("each(1e6, function() for i = 1, 100 do end end)", 100'000, "process");
  ASSERT_TRUE(runner.inner_error);
  EXPECT_EQ(runner.inner_error->phase, "callback");
  EXPECT_EQ(runner.inner_error->code, kBudgetExhausted);
  EXPECT_THAT(runner.inner_error->message, HasSubstr(BudgetExhaustedText("process")));
  EXPECT_LT(runner.calls, 1000);
  EXPECT_EQ(outer.phase, "process");
  EXPECT_THAT(outer.message, HasSubstr(BudgetExhaustedText("process")));
  EXPECT_FALSE(box.budget.armed);
}

// A host function in the role of require's loader call: a protected call
// of script code made by the engine while a script runs.
int ProtectedLoader(lua_State* L) {
  luaL_checktype(L, 1, LUA_TFUNCTION);
  lua_settop(L, 1);
  const int status = ScriptProtectedCall(L, 0, 1);
  lua_pushboolean(L, status == LUA_OK);
  lua_insert(L, -2);
  return 2;
}

TEST(ScriptBudget, EngineProtectedCallsPassTheBudgetErrorOn) {
  Sandbox box;
  lua_register(box.L(), "protected", ProtectedLoader);
  EXPECT_EQ(box.Eval("return protected(function() error('bad module', 0) end)").value(), "false 'bad module'");
  EXPECT_EQ(box.Eval("return protected(function() return 'module' end)").value(), "true 'module'");
  const ScriptError error = box.Fail("while true do protected(function() while true do end end) end", 200'000);
  EXPECT_EQ(error.code, kBudgetExhausted);
}

// The figure counts instructions only: what a call allocates, garbage
// included, costs nothing, and a loop ends exactly at its figure.
TEST(ScriptBudget, AllocationsCostNoInstructions) {
  Sandbox box;
  ASSERT_TRUE(box.Eval("big = ('x'):rep(2^20) small = ('y'):rep(2^16)", 0));
  // Time is not what this is about (a small figure has a short deadline).
  SetCallDeadlineForTesting(box.L(), std::chrono::seconds(60));
  // About 1,500 instructions that make and drop 256 MiB of 1 MiB strings.
  auto garbage = box.Eval("local n = 0 for i = 1, 256 do local s = big .. i n = n + #s end return n", 10'000);
  ASSERT_TRUE(garbage) << garbage.error().message;
  EXPECT_EQ(*garbage, std::to_string(256 * (1 << 20) + 9 + 90 * 2 + 157 * 3));
  // A loop of 64 KiB concatenations fails at exactly its figure.
  const ScriptError error = box.Fail("while true do local s = small .. 'z' end", 20'000, "process");
  EXPECT_EQ(error.code, kBudgetExhausted) << error.message;
  EXPECT_EQ(box.budget.remaining, 0);
}

// Instructions that do big work each (concatenating or comparing long
// strings) end at the call's deadline, long before their figure.
TEST(ScriptBudget, BigWorkPerInstructionEndsAtTheDeadline) {
  const struct {
    const char* what;
    const char* loop;
  } loops[] = {
      {"concatenations", "while true do local s = big .. 'z' end"},
      {"concatenations under pcall", "while true do pcall(function() local s = big .. 'z' end) end"},
      {"comparisons", "while true do local _ = big < other end"},
  };
  for (const auto& l : loops) {
    SCOPED_TRACE(l.what);
    Sandbox box;
    ASSERT_TRUE(box.Eval("big = ('x'):rep(2^22) other = big:sub(1, -2) .. 'y'", 0));
    SetCallDeadlineForTesting(box.L(), std::chrono::milliseconds(100));
    const auto began = std::chrono::steady_clock::now();
    const ScriptError error = box.Fail(l.loop, std::int64_t{1} << 40, "process");
    EXPECT_EQ(error.code, kBudgetExhausted) << error.message;
    EXPECT_THAT(error.message, HasSubstr(BudgetExhaustedText("process")));
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
  }
}

// The deadline's start is read from a clock that ticks every few ms; a
// deadline shorter than a tick still lets the call run for all of it.
TEST(ScriptBudget, ShortDeadlinesNeverEndACallEarly) {
  Sandbox box;
  for (const auto deadline :
       {std::chrono::microseconds(500), std::chrono::microseconds(2'000), std::chrono::microseconds(5'000)}) {
    SCOPED_TRACE(deadline.count());
    SetCallDeadlineForTesting(box.L(), deadline);
    for (int i = 0; i < 10; ++i) {
      const auto began = std::chrono::steady_clock::now();
      const ScriptError error = box.Fail("while true do end", std::int64_t{1} << 40, "process");
      const auto took = std::chrono::steady_clock::now() - began;
      EXPECT_EQ(error.code, kBudgetExhausted) << error.message;
      EXPECT_GE(took, deadline);
    }
  }
}

// The deadline's clock: the time since a mark is never more than really
// passed (that would end calls early), and not much less.
TEST(CallClock, ReckonsNoMoreThanPassedAndCloseToIt) {
  for (const auto pause : {std::chrono::milliseconds(0), std::chrono::milliseconds(1), std::chrono::milliseconds(30)}) {
    SCOPED_TRACE(pause.count());
    const auto before = std::chrono::steady_clock::now();
    const CallClockMark mark = CallClockNow();
    std::this_thread::sleep_for(pause);
    const std::chrono::nanoseconds since = CallClockSince(mark);
    const auto after = std::chrono::steady_clock::now();
    EXPECT_LE(since, after - before);
    EXPECT_GE(since, pause - std::chrono::milliseconds(1));
  }
}

// The reckoning against an anchor, at a counter of 3 ticks per ns. A
// suspend unties the counter from the clock: the counter can restart (and
// later pass the anchor again) or run on while the clock stands. Read
// against the old anchor the first ends no call at all and the second
// ends every call at once, so each asks for a new anchor instead.
TEST(CallClock, ReckonsAgainstTheAnchorOrAsksForANewOne) {
  using call_clock_detail::Reading;
  using std::chrono::microseconds;
  using std::chrono::milliseconds;
  using std::chrono::nanoseconds;
  constexpr std::uint64_t kTicksPerNs = 3;
  constexpr std::uint64_t kMs = 1'000'000;
  const Reading anchor{10'000 * kMs, 30'000 * kMs * kTicksPerNs, 2'000 * kMs};
  // 11 ms after the anchor, nothing suspended.
  const Reading later{anchor.ns + 11 * kMs, anchor.ticks + 11 * kMs * kTicksPerNs, anchor.asleep_ns};
  struct Range {
    nanoseconds low, high;
  };
  const struct {
    const char* what;
    std::uint64_t mark;
    Reading now;
    std::optional<Range> since;  // none: a new anchor is due
  } cases[] = {
      {"a mark 1 ms after the anchor", anchor.ticks + kMs * kTicksPerNs, later,
       Range{milliseconds(10) - microseconds(2), milliseconds(10)}},
      {"a mark older than the anchor counts from it", anchor.ticks - 3'000 * kMs * kTicksPerNs, later,
       Range{milliseconds(11) - microseconds(2), milliseconds(11)}},
      {"a mark read on a core a few cycles ahead", later.ticks + 100, later, Range{}},
      {"a mark from before the counter restarted counts from the anchor", anchor.ticks * 50, later,
       Range{milliseconds(11) - microseconds(2), milliseconds(11)}},
      {"a counter a few cycles behind the anchor",
       anchor.ticks - 100,
       {anchor.ns + 1, anchor.ticks - 50, anchor.asleep_ns},
       Range{}},
      {"a clock read before the anchor", anchor.ticks, {anchor.ns - 10, anchor.ticks + 30, anchor.asleep_ns}, Range{}},
      {"suspended time read a few clock reads apart",
       anchor.ticks + kMs * kTicksPerNs,
       {later.ns, later.ticks, anchor.asleep_ns + 700},
       Range{milliseconds(10) - microseconds(2), milliseconds(10)}},
      {"the counter restarted and is behind the anchor",
       5 * kTicksPerNs,
       {anchor.ns + 1'000 * kMs, 1'000 * kMs * kTicksPerNs, anchor.asleep_ns},
       std::nullopt},
      {"the counter restarted in a suspend and passed the anchor again",
       anchor.ticks + kMs * kTicksPerNs,
       {anchor.ns + 60'000 * kMs, anchor.ticks + 2 * kMs * kTicksPerNs, anchor.asleep_ns + 3'600'000 * kMs},
       std::nullopt},
      {"the counter ran on through a suspend",
       anchor.ticks + 3'600'000 * kMs * kTicksPerNs,
       {anchor.ns + 5 * kMs, anchor.ticks + 3'600'005 * kMs * kTicksPerNs, anchor.asleep_ns + 3'600'000 * kMs},
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<nanoseconds> since = call_clock_detail::Reckon(anchor, c.mark, c.now);
    ASSERT_EQ(since.has_value(), c.since.has_value());
    if (!since) continue;
    EXPECT_GE(*since, c.since->low);
    EXPECT_LE(*since, c.since->high);
  }
}

TEST(ScriptBudget, ArmingAnArmedBudgetChangesNothing) {
  Sandbox box;
  BudgetDisarm outer = box.budget.Arm(box.L(), "outer", 5'000);
  {
    BudgetDisarm inner = box.budget.Arm(box.L(), "inner", 9'000'000);
    EXPECT_EQ(box.budget.name, "outer");
    EXPECT_EQ(box.budget.remaining, 5'000);
  }
  EXPECT_TRUE(box.budget.armed);
  EXPECT_EQ(lua_gethookmask(box.L()), LUA_MASKCOUNT);
  outer();
  EXPECT_FALSE(box.budget.armed);
  EXPECT_EQ(lua_gethookmask(box.L()), 0);
}

}  // namespace
}  // namespace tarvo
