// What a script can reach in a sandbox state, and what it cannot.
#include "extensions/host/sandbox.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "extensions/host/lua_test_support.h"

namespace tarvo {
namespace {

using test::Sandbox;
using test::StockState;
using ::testing::HasSubstr;

// `ours` ended as stock Lua's `theirs` (its rendered results, or
// "error: " and its message) did.
void ExpectEndsAsInStockLua(const Expected<std::string, ScriptError>& ours, const std::string& theirs) {
  if (theirs.starts_with("error: ")) {
    ASSERT_FALSE(ours) << *ours;
    EXPECT_EQ(ours.error().message, theirs.substr(7));
  } else {
    ASSERT_TRUE(ours) << ours.error().message;
    EXPECT_EQ(*ours, theirs);
  }
}

// A precompiled chunk, made where string.dump still exists.
std::string BytecodeChunk() {
  StockState stock;
  lua_State* L = stock.L();
  luaL_dostring(L, "return string.dump(function() return 'escaped' end)");
  std::size_t len = 0;
  const char* bytes = lua_tolstring(L, -1, &len);
  return std::string(bytes, len);
}

TEST(Sandbox, LeavesOutEverythingThatReachesFilesProcessesOrBytecode) {
  Sandbox box;
  for (const char* name :
       {"dofile", "loadfile", "loadstring", "require", "io", "os", "debug", "package", "coroutine", "module"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(box.Eval(std::string("return type(") + name + ")").value(), "'nil'");
  }
  EXPECT_EQ(box.Eval("return type(string.dump), type(('').dump)").value(), "'nil' 'nil'");
  // The charged library functions still do their work.
  EXPECT_EQ(box.Eval("local t = {3, 1, 2} table.sort(t) table.insert(t, 1, 0) table.remove(t)\n"
                     "return table.concat(t, ','), ('ab'):rep(2, '-'), select('#', unpack(t)), ('abc'):byte(-2, -1)")
                .value(),
            "'0,1,2' 'ab-ab' 3 98 99");
  EXPECT_EQ(box.Eval("return unpack == table.unpack").value(), "true");
  // What scripts are meant to have is there.
  EXPECT_EQ(box.Eval("return type(string.rep), type(table.concat), type(math.sin), type(bit32.band),"
                     " type(load), type(pcall), type(unpack)")
                .value(),
            "'function' 'function' 'function' 'function' 'function' 'function' 'function'");
}

// The functions the sandbox puts a wrapper in front of fail as they do in
// stock Lua: with the script's position and the name it called them by.
TEST(Sandbox, WrappedFunctionsFailLikeTheStockOnes) {
  Sandbox box;
  StockState stock;
  for (const char* code : {
           "table.insert(nil, 1)",
           "local t = {}\ntable.insert(t, 1, 2, 3)",
           "table.remove(5)",
           "table.concat({{}})",
           "table.sort({3, 1, 2}, 5)",
           "unpack(nil)",
           "table.unpack({}, 'x')",
           "string.rep()",
           "local s = 'x'\nreturn s:rep('a')",
           "string.byte('x', {})",
           "setmetatable({}, 5)",
           "setmetatable(1, {})",
       }) {
    SCOPED_TRACE(code);
    const std::string theirs = stock.Eval(code);
    ASSERT_TRUE(theirs.starts_with("error: case:")) << theirs;
    EXPECT_EQ(box.Fail(code).message, theirs.substr(7));
  }
  EXPECT_THAT(box.Fail("\nsetmetatable({}, {__gc = print})").message,
              HasSubstr("case:2: bad argument #2 to 'setmetatable'"));
}

// The charges follow the work done: the everyday uses of the charged
// functions fit a small budget.
TEST(Sandbox, ChargedFunctionsCostWhatTheyDo) {
  Sandbox box;
  for (const char* code : {
           "local t = {} for i = 1, 5000 do table.insert(t, i) end\n"
           "for i = 1, 5000 do table.remove(t) end return #t",
           "local t = {} for i = 1, 5000 do t[i] = i end\n"
           "for i = 1, 5000 do table.insert(t, #t, i) table.remove(t, #t - 1) end return #t",
           "local t = {} for i = 1, 5000 do t[i] = i end local n = 0\n"
           "for i = 1, 5000 do n = n + #table.concat(t, ',', i, i) + select('#', unpack(t, i, i)) end return n",
       }) {
    SCOPED_TRACE(code);
    EXPECT_TRUE(box.Eval(code, 200'000)) << box.Fail(code, 200'000).message;
  }
  // Moving many elements is charged: inserting at the front of a long list.
  EXPECT_EQ(box.Fail("local t = {} for i = 1, 1e5 do t[i] = i end\n"
                     "for i = 1, 100 do table.insert(t, 1, i) end",
                     1'000'000)
                .code,
            kBudgetExhausted);
}

// Counts and positions past the C int range: the stock functions read
// them as ints (a 64-bit value wraps), so the charge must follow the
// wrapped value. Each case either ends as it does in stock Lua (same
// results or the same error) or is charged at least for the elements the
// stock function would walk.
TEST(Sandbox, ChargesFollowTheIntsTheStockFunctionsRead) {
  constexpr const char* kList = "t = {} for i = 1, 200000 do t[i] = i end\n";
  const struct {
    const char* what;
    const char* call;
    std::int64_t at_least;         // instructions the call must be charged; 0: runs as in stock Lua
    const char* answer = nullptr;  // stock Lua's answer, where it takes seconds to give it
  } cases[] = {
      {"rep of the empty text, count wrapping to INT_MAX", "return (''):rep(-2^32 + 2^31 - 1)", 0, "''"},
      {"rep of the empty text with an empty separator", "return (''):rep(2^31 - 1, '')", 0, "''"},
      {"rep of the empty text, count wrapping to 5", "return #(''):rep(2^32 + 5)", 0},
      {"rep of a text, count wrapping to 3", "return ('ab'):rep(2^32 + 3, ',')", 0},
      {"rep of a text, negative count wrapping to 3", "return ('ab'):rep(-2^32 + 3)", 0},
      {"rep with a count below INT_MIN wrapping negative", "return ('ab'):rep(2^31)", 0},
      {"insert at a position wrapping to 1", "table.insert(t, -2^32 + 1, 0) return t[1], #t", 200'000},
      {"insert at a position wrapping to 1 from above", "table.insert(t, 2^32 + 1, 0) return t[1], #t", 200'000},
      {"insert at a position wrapping to INT_MIN", "table.insert(t, 2^31, 0)", 0},
      {"insert at the end written past the int range", "table.insert(t, 2^32 + 200001, 0) return #t", 0},
      {"remove at a position wrapping to 1", "return table.remove(t, 2^32 + 1), #t", 199'999},
      {"remove at a position wrapping to 2", "return table.remove(t, -2^32 + 2), t[2]", 199'998},
      {"remove at a position wrapping out of bounds", "return table.remove(t, 2^32 - 5)", 0},
      {"concat of a range wrapping to 1..10", "return table.concat(t, '', -2^32 + 1, 2^32 + 10)", 0},
      {"concat to an end wrapping to the whole list", "return #table.concat(t, '', 1, 2^32 + 200000)", 200'000},
      {"concat of a range wrapping to 0..0", "return table.concat({}, '', -2^62, 2^62)", 0},
      {"unpack of a range wrapping to 1..3", "return table.unpack(t, 2^32 + 1, 2^32 + 3)", 0},
      {"unpack of a range wrapping to 0..0", "return table.unpack({}, -2^62, 2^62)", 0},
      {"unpack of a range too long for the stack", "return table.unpack({}, 1, 2^31 - 1)", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    ASSERT_TRUE(box.Eval(kList, 0));
    constexpr std::int64_t kFigure = 10'000'000;
    auto ours = box.Eval(c.call, kFigure, "process");
    if (c.at_least > 0) {
      if (ours) {
        EXPECT_GE(kFigure - box.budget.remaining, c.at_least) << *ours;
      } else {
        EXPECT_EQ(ours.error().code, kBudgetExhausted) << ours.error().message;
      }
      continue;
    }
    StockState stock;
    ASSERT_EQ(stock.Eval(kList), "");
    const std::string theirs = c.answer != nullptr ? c.answer : stock.Eval(c.call);
    ExpectEndsAsInStockLua(ours, theirs);
  }
}

// The charged functions, each argument that decides their work, in every
// form Lua turns into the number they use: a number, numeric text (in
// blanks, in hexadecimal), a fraction, a value that wraps to it at 32
// bits, a first answer that a made-up length does not give again. Each
// call ends as it does in stock Lua (the same results or the same error)
// and, when the argument stands for the figure v, is charged at least for
// the elements stock Lua moves, walks or compares for v. The forms that
// stand for another figure (negative, huge, not a number) end as they do
// there too.
TEST(Sandbox, ChargesFollowTheArgumentsAfterLuasConversions) {
  constexpr const char* kList = "t = {} for i = 1, 20000 do t[i] = i end\n";
  const struct {
    const char* what;
    const char* code;  // {} is the argument
    std::int64_t v;
    std::int64_t work;             // instructions the call costs at least for v
    const char* answer = nullptr;  // stock Lua's answer for v, where it takes seconds to give it
  } calls[] = {
      {"rep of the empty text, the count", "return (''):rep({})", 2147483647, 0, "''"},
      {"rep of the empty text and separator, the count", "return (''):rep({}, '')", 2147483647, 0, "''"},
      {"rep of a text, the count", "return #('ab'):rep({}, ',')", 3, 0},
      {"insert, the position", "table.insert(t, {}, 0) return t[1], t[2], rawlen(t)", 1, 20'000},
      {"insert, the length",
       "setmetatable(t, {{__len = function() return {} end}})\n"
       "table.insert(t, 1, 0) return t[1], t[2], rawlen(t)",
       20'000, 20'000},
      {"remove, the position", "return table.remove(t, {}), t[1], rawlen(t)", 1, 19'999},
      {"remove, the length",
       "setmetatable(t, {{__len = function() return {} end}})\n"
       "return table.remove(t, 1), t[1], rawlen(t)",
       20'000, 19'999},
      {"concat, the first index", "return #table.concat(t, '', {})", 1, 20'000},
      {"concat, the last index", "return #table.concat(t, '', 1, {})", 20'000, 20'000},
      {"concat, the length",
       "setmetatable(t, {{__len = function() return {} end}})\n"
       "return #table.concat(t, '')",
       20'000, 20'000},
      {"sort, the length",
       "setmetatable(t, {{__len = function() return {} end}})\n"
       "t[1], t[20000] = t[20000], t[1] table.sort(t) return t[1], t[2], t[20000]",
       20'000, 20'000},
  };
  constexpr std::int64_t k32 = std::int64_t{1} << 32;
  const struct {
    const char* what;
    std::function<std::string(std::int64_t)> form;
    bool stands_for_v;
  } forms[] = {
      {"a number", [](std::int64_t v) { return fmt::format("{}", v); }, true},
      {"numeric text", [](std::int64_t v) { return fmt::format("'{}'", v); }, true},
      {"numeric text in blanks", [](std::int64_t v) { return fmt::format("' {} '", v); }, true},
      {"hexadecimal text", [](std::int64_t v) { return fmt::format("'0x{:x}'", v); }, true},
      {"a fraction", [](std::int64_t v) { return fmt::format("{}.75", v); }, true},
      {"wrapping from above", [](std::int64_t v) { return fmt::format("{} + 2^32", v); }, true},
      {"wrapping from above, as text", [](std::int64_t v) { return fmt::format("'{}'", v + k32); }, true},
      {"wrapping from below", [](std::int64_t v) { return fmt::format("{} - 2^32", v); }, true},
      {"wrapping from below, as text", [](std::int64_t v) { return fmt::format("'{}'", v - k32); }, true},
      {"a first answer only",
       [](std::int64_t v) {
         return fmt::format("(function() n_ = (n_ or 0) + 1 return n_ == 1 and {} or 2^31 - 1 end)()", v);
       },
       true},
      {"negative", [](std::int64_t v) { return fmt::format("-{}", v); }, false},
      {"negative text", [](std::int64_t v) { return fmt::format("'-{}'", v); }, false},
      {"huge", [](std::int64_t) { return std::string("2^63"); }, false},
      {"huge text", [](std::int64_t) { return std::string("'1e300'"); }, false},
      {"hugely negative", [](std::int64_t) { return std::string("-2^70"); }, false},
      {"not a number", [](std::int64_t) { return std::string("0/0"); }, false},
      {"text that is no number", [](std::int64_t) { return std::string("'12 apples'"); }, false},
  };
  for (const auto& c : calls) {
    for (const auto& f : forms) {
      const std::string code = fmt::format(fmt::runtime(c.code), f.form(c.v));
      SCOPED_TRACE(std::string(c.what) + ", " + f.what + ": " + code);
      Sandbox box;
      ASSERT_TRUE(box.Eval(kList, 0));
      constexpr std::int64_t kFigure = 100'000'000;
      auto ours = box.Eval(code, kFigure, "process");
      if (f.stands_for_v && ours) {
        EXPECT_GE(kFigure - box.budget.remaining, c.work) << *ours;
      }
      StockState stock;
      ASSERT_EQ(stock.Eval(kList), "");
      const std::string theirs = f.stands_for_v && c.answer != nullptr ? c.answer : stock.Eval(code);
      ExpectEndsAsInStockLua(ours, theirs);
    }
  }
}

// A call that ends in an error is charged for the elements it walked or
// compared before it.
TEST(Sandbox, ACallEndedByAnErrorIsChargedForWhatItDid) {
  const struct {
    const char* what;
    const char* code;
    std::int64_t work;
  } calls[] = {
      {"concat reaching a table", "t = {} for i = 1, 998 do t[i] = '' end t[999] = {}", 998},
      {"sort with an order that contradicts itself", "t = {} for i = 1, 999 do t[i] = 1 end", 998},
  };
  const char* runs[] = {"return pcall(table.concat, t)", "return pcall(table.sort, t, rawequal)"};
  for (std::size_t i = 0; i < std::size(calls); ++i) {
    SCOPED_TRACE(calls[i].what);
    Sandbox box;
    ASSERT_TRUE(box.Eval(calls[i].code, 0));
    constexpr std::int64_t kFigure = 100'000'000;
    auto r = box.Eval(runs[i], kFigure, "process");
    ASSERT_TRUE(r);
    EXPECT_GE(kFigure - box.budget.remaining, calls[i].work) << *r;
  }
}

// A loop of the worst of them ends with the budget's error, whether the
// charges, the instructions or the deadline stop it first.
TEST(Sandbox, LoopsOfWrappedIntArgumentsEnd) {
  const struct {
    const char* what;
    const char* code;
  } loops[] = {
      {"rep of the empty text", "while true do local _ = (''):rep(-2^32 + 2^31 - 1) end"},
      {"rep of the empty text, the count as text", "while true do local _ = (''):rep('2147483647') end"},
      {"rep of the empty text and separator, the count as text",
       "while true do local _ = string.rep('', '-2147483649', '') end"},
      {"insert and remove at the front, the positions as text",
       "local t = {} for i = 1, 200000 do t[i] = i end\n"
       "while true do table.insert(t, '-4294967295', 0) table.remove(t, '4294967297') end"},
      {"concat of a table whose length answers once",
       "local t = {} for i = 1, 200000 do t[i] = '' end\n"
       "while true do local n = 0\n"
       "  setmetatable(t, {__len = function() n = n + 1 return n == 1 and 0 or 200000 end})\n"
       "  table.concat(t) end"},
      {"sort of a table whose length answers once, with an order function in C",
       "local t = {} for i = 1, 200000 do t[i] = i end\n"
       "while true do local n = 0\n"
       "  setmetatable(t, {__len = function() n = n + 1 return n == 1 and 2 or 200000 end})\n"
       "  table.sort(t, rawequal) end"},
      {"insert and remove at the front",
       "local t = {} for i = 1, 200000 do t[i] = i end\n"
       "while true do table.insert(t, -2^32 + 1, 0) table.remove(t, 2^32 + 1) end"},
      {"sort of a table claiming a huge length",
       "local t = setmetatable({}, {__len = function() return 2^30 end}) while true do pcall(table.sort, t) end"},
  };
  for (const auto& l : loops) {
    SCOPED_TRACE(l.what);
    for (const std::int64_t figure : {std::int64_t{500'000}, std::int64_t{1} << 40}) {
      Sandbox box;
      SetCallDeadlineForTesting(box.L(), std::chrono::milliseconds(100));
      const auto began = std::chrono::steady_clock::now();
      const ScriptError error = box.Fail(l.code, figure, "process");
      EXPECT_EQ(error.code, kBudgetExhausted) << error.message;
      EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1));
    }
  }
}

TEST(Sandbox, RefusesBytecodeAtEveryEntryPoint) {
  const std::string chunk = BytecodeChunk();
  ASSERT_EQ(chunk.substr(0, 4), "\x1bLua");

  Sandbox box;
  auto run = RunChunkWithBudget(box.L(), box.budget, "entry", 500000, "=pkg", chunk);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().phase, "entry");
  EXPECT_EQ(run.error().code, kScriptSyntax);
  lua_settop(box.L(), 0);

  auto compiled = CompileChunk(box.L(), "=pkg", chunk);
  ASSERT_FALSE(compiled);
  EXPECT_EQ(compiled.error().phase, "load");
  EXPECT_EQ(lua_gettop(box.L()), 0);

  auto syntax = CheckLuaSyntax(chunk);
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error().phase, "load");

  // From inside a script: load of the text, load asking for binary mode,
  // and a reader handing the bytes over in pieces.
  lua_pushlstring(box.L(), chunk.data(), chunk.size());
  lua_setglobal(box.L(), "chunk");
  EXPECT_THAT(box.Eval("return load(chunk)").value(), HasSubstr("nil 'attempt to load a binary chunk"));
  EXPECT_THAT(box.Eval("return load(chunk, 'x', 'b')").value(), HasSubstr("nil 'attempt to load a binary chunk"));
  EXPECT_THAT(box.Eval("return load(chunk, 'x', 'bt', {})").value(), HasSubstr("nil 'attempt to load a binary chunk"));
  EXPECT_THAT(box.Eval("local i = 0\n"
                       "return load(function() i = i + 1; return chunk:sub(i, i) end)")
                  .value(),
              HasSubstr("nil 'attempt to load a binary chunk"));
}

TEST(Sandbox, LoadCompilesTextAndNeverReadsAFile) {
  Sandbox box;
  EXPECT_EQ(box.Eval("return load('return 6 * 7')()").value(), "42");
  EXPECT_EQ(box.Eval("local parts = {'return ', '1 ', '+ 2'}; local i = 0\n"
                     "return load(function() i = i + 1; return parts[i] end)()")
                .value(),
            "3");
  EXPECT_EQ(box.Eval("return load('return x', 'env', 't', {x = 'own env'})()").value(), "'own env'");
  // A path is just text to compile.
  EXPECT_THAT(box.Eval("return load('/etc/passwd')").value(), HasSubstr("nil '[string \"/etc/passwd\"]:1:"));
}

TEST(Sandbox, CollectGarbageOnlyCounts) {
  Sandbox box;
  EXPECT_EQ(box.Eval("local kb, b = collectgarbage('count'); return kb > 0 and b >= 0").value(), "true");
  for (const char* call : {"collectgarbage()", "collectgarbage('collect')", "collectgarbage('stop')",
                           "collectgarbage('step', 100)", "collectgarbage('setpause', 1)"}) {
    SCOPED_TRACE(call);
    EXPECT_THAT(box.Fail(call).message, HasSubstr("only \"count\" is available"));
  }
}

TEST(Sandbox, SetMetatableRefusesFinalizers) {
  Sandbox box;
  EXPECT_THAT(box.Fail("setmetatable({}, {__gc = function() while true do end end})").message,
              HasSubstr("a metatable with a __gc field is not allowed"));
  EXPECT_THAT(box.Fail("setmetatable({}, {__gc = true})").message, HasSubstr("__gc"));
  // Lua only marks an object for finalization when its metatable has __gc
  // at the moment it is set, and reads that field raw: neither of these
  // ever runs, so closing the state below returns.
  EXPECT_TRUE(
      box.Eval("local mt = {}; local t = setmetatable({}, mt)\n"
               "mt.__gc = function() while true do end end\n"
               "keep1 = t\n"
               "keep2 = setmetatable({}, setmetatable({}, {__index = {__gc = function() while true do end end}}))"));
  EXPECT_EQ(box.Eval("return getmetatable(setmetatable({}, {__index = {}})) ~= nil").value(), "true");
  box.state.Close();
}

TEST(Sandbox, PrintGoesToTheSinkAsOneLine) {
  Sandbox box;
  std::vector<std::string> lines;
  SetScriptPrintSink(box.L(), [&](std::string_view line) { lines.emplace_back(line); });
  ASSERT_TRUE(box.Eval("print('a', 1, nil, true, 2.5) print() print(('x'):rep(10000))"));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "a\t1\tnil\ttrue\t2.5");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2].size(), kMaxPrintLine);
}

TEST(Sandbox, MemoryCapIsAScriptErrorAndTheStateLivesOn) {
  Sandbox box;
  const struct {
    const char* what;
    const char* code;
  } bombs[] = {
      {"one huge string", "return string.rep('x', 2^30)"},
      {"doubling a string", "local s = 'x' while true do s = s .. s end"},
      {"growing a table", "local t = {} for i = 1, 1e9 do t[i] = i end"},
      {"table of strings", "local t = {} for i = 1, 1e9 do t[i] = ('x'):rep(1000) .. i end"},
      {"huge concat", "local t = {} for i = 1, 1e4 do t[i] = ('y'):rep(1e4) end return table.concat(t):rep(100)"},
  };
  for (const auto& bomb : bombs) {
    SCOPED_TRACE(bomb.what);
    // No instruction limit: the memory cap alone must stop these.
    const ScriptError error = box.Fail(bomb.code, 0);
    EXPECT_EQ(error.code, kScriptOutOfMemory) << error.message;
    EXPECT_THAT(error.message, HasSubstr("not enough memory"));
    lua_gc(box.L(), LUA_GCCOLLECT, 0);
    EXPECT_LT(ScriptMemoryInUse(box.L()), std::size_t{1} << 20);
    EXPECT_EQ(box.Eval("return 1 + 1").value(), "2");
  }
}

TEST(Sandbox, ScriptCanCatchItsOwnOutOfMemory) {
  Sandbox box;
  EXPECT_EQ(box.Eval("local ok, e = pcall(string.rep, 'x', 2^30) return ok, e", 0).value(),
            "false 'not enough memory'");
}

}  // namespace
}  // namespace tarvo
