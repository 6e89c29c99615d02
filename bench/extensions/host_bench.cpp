// Benchmarks of the extension host: one budgeted call from C, the count
// hook's overhead, and the bounded pattern functions and the charged
// table functions against the stock Lua 5.2 ones on the same subjects.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>

#include "extensions/host/call_clock.h"
#include "extensions/host/lua_test_support.h"

namespace tarvo {
namespace {

using test::Sandbox;
using test::StockState;

void Load(lua_State* L, const std::string& code) {
  if (luaL_loadbufferx(L, code.data(), code.size(), "=bench", "t") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK) {
    std::fprintf(stderr, "bench setup failed: %s\n", lua_tostring(L, -1));
    std::abort();
  }
}

// Calls the global function `name` under the box's budget, with the
// integer arguments given, and drops its results. The name is a view of a
// literal, as every caller's call name is: measuring its length on every
// call would be the harness's cost, not the call's.
void CallGlobal(Sandbox& box, std::string_view name, std::int64_t instructions,
                std::initializer_list<lua_Integer> args) {
  lua_getglobal(box.L(), name.data());
  for (lua_Integer a : args) lua_pushinteger(box.L(), a);
  auto r = CallWithBudget(box.L(), box.budget, name, instructions, static_cast<int>(args.size()), 0);
  benchmark::DoNotOptimize(r);
  lua_settop(box.L(), 0);
}

// One call of an empty script function from C under a budget, in the same
// loop as the reference below.
void BM_CallWithBudget(benchmark::State& state) {
  Sandbox box;
  Load(box.L(), "function f(x) end");
  const std::int64_t instructions = state.range(0);
  for (auto _ : state) {
    lua_getglobal(box.L(), "f");
    lua_pushinteger(box.L(), 1);
    auto r = CallWithBudget(box.L(), box.budget, "f", instructions, 1, 0);
    benchmark::DoNotOptimize(r);
    lua_settop(box.L(), 0);
  }
}
BENCHMARK(BM_CallWithBudget)->Arg(500'000)->Arg(0);

// The same call with a bare lua_pcall in a stock state, for comparison.
void BM_StockPcall(benchmark::State& state) {
  StockState stock;
  Load(stock.L(), "function f(x) end");
  for (auto _ : state) {
    lua_getglobal(stock.L(), "f");
    lua_pushinteger(stock.L(), 1);
    benchmark::DoNotOptimize(lua_pcall(stock.L(), 1, 0, 0));
  }
}
BENCHMARK(BM_StockPcall);

// Reference: the same call with a bare lua_pcall on the sandbox's own state,
// stack left as the budgeted call leaves it.
void BM_SandboxPcall(benchmark::State& state) {
  Sandbox box;
  Load(box.L(), "function f(x) end");
  for (auto _ : state) {
    lua_getglobal(box.L(), "f");
    lua_pushinteger(box.L(), 1);
    benchmark::DoNotOptimize(lua_pcall(box.L(), 1, 0, 0));
    lua_settop(box.L(), 0);
  }
}
BENCHMARK(BM_SandboxPcall);

// The least a budgeted call must add to that through the library: one
// context look-up and the count hook installed before the call and
// removed after it; with 1, also the mark of the deadline's start, kept in
// memory as an arming keeps it.
void BM_SandboxPcallArmFloor(benchmark::State& state) {
  Sandbox box;
  Load(box.L(), "function f(x) end");
  lua_Hook hook = [](lua_State*, lua_Debug*) {};
  const bool mark = state.range(0) != 0;
  CallClockMark armed_at;
  for (auto _ : state) {
    lua_getglobal(box.L(), "f");
    lua_pushinteger(box.L(), 1);
    void* context = nullptr;
    benchmark::DoNotOptimize(lua_getallocf(box.L(), &context));
    benchmark::DoNotOptimize(context);
    if (mark) {
      armed_at = CallClockNow();
      benchmark::DoNotOptimize(armed_at);
    }
    lua_sethook(box.L(), hook, LUA_MASKCOUNT, 1000);
    benchmark::DoNotOptimize(lua_pcall(box.L(), 1, 0, 0));
    lua_sethook(box.L(), nullptr, 0, 0);
    lua_settop(box.L(), 0);
  }
}
BENCHMARK(BM_SandboxPcallArmFloor)->Arg(0)->Arg(1);

// A loop of arithmetic: with a budget (the hook fires every 1000
// instructions) and without one (no hook at all).
void BM_HookOverhead(benchmark::State& state) {
  Sandbox box;
  Load(box.L(), "function spin(n) local x = 0 for i = 1, n do x = x + i * 2 end return x end");
  const std::int64_t instructions = state.range(0);
  for (auto _ : state) CallGlobal(box, "spin", instructions, {100'000});
  state.SetItemsProcessed(state.iterations() * 100'000);
}
BENCHMARK(BM_HookOverhead)->Arg(100'000'000)->Arg(0);

// Calls the global `op` once per iteration: in the stock state `L` with a
// bare lua_pcall, or under the box's budget.
void RunOp(benchmark::State& state, Sandbox& box, lua_State* L, bool stock_library) {
  for (auto _ : state) {
    if (stock_library) {
      lua_getglobal(L, "op");
      benchmark::DoNotOptimize(lua_pcall(L, 0, 0, 0));
      lua_settop(L, 0);
    } else {
      CallGlobal(box, "op", 100'000'000, {});
    }
  }
}

// A text of words, key=value pairs and numbers, about 16 KiB.
std::string Text() {
  std::string text;
  for (int i = 0; text.size() < 16'000; ++i)
    text += "the quick brown fox jumps over the lazy dog key" + std::to_string(i) + "=value" + std::to_string(i * 7) +
            " at 12:34:56 on 2026-12-31; ";
  text += "last=final";
  return text;
}

const struct {
  const char* name;
  const char* call;
} kPatternCalls[] = {
    {"gsub_words", "return s:gsub('%w+', '<%0>')"},
    {"gsub_function", "return s:gsub('(%w+)=(%w+)', function(k, v) return v end)"},
    {"find_captures", "return s:find('(last)=(%a+)')"},
    {"match_date", "return s:match('(%d+)-(%d+)-(%d+)', 8000)"},
    {"gmatch_words", "local n = 0 for w in s:gmatch('%a+') do n = n + 1 end return n"},
    {"find_plain", "return s:find('last=final', 1, true)"},
};

void PatternCall(benchmark::State& state, bool stock_library) {
  const auto& c = kPatternCalls[state.range(0)];
  state.SetLabel(c.name);
  const std::string text = Text();
  const std::string code = std::string("function op() ") + c.call + " end";
  Sandbox box;
  StockState stock;
  lua_State* L = stock_library ? stock.L() : box.L();
  lua_pushlstring(L, text.data(), text.size());
  lua_setglobal(L, "s");
  Load(L, code);
  RunOp(state, box, L, stock_library);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

void BM_PatternEngine(benchmark::State& state) { PatternCall(state, false); }
void BM_PatternStock(benchmark::State& state) { PatternCall(state, true); }
BENCHMARK(BM_PatternEngine)->DenseRange(0, 5);
BENCHMARK(BM_PatternStock)->DenseRange(0, 5);

// The table functions that charge what they move, walk or compare,
// against the stock Lua 5.2 ones on the same lists.
const struct {
  const char* name;
  const char* call;
} kTableCalls[] = {
    {"sort_10000", "local u = {unpack(t)} table.sort(u)"},
    {"sort_10000_by_function", "local u = {unpack(t)} table.sort(u, function(a, b) return a > b end)"},
    {"insert_remove_front_1000", "for i = 1, 100 do table.insert(f, 1, i) table.remove(f, 1) end"},
    {"concat_10000", "return table.concat(t, ',')"},
};

void TableCall(benchmark::State& state, bool stock_library) {
  const auto& c = kTableCalls[state.range(0)];
  state.SetLabel(c.name);
  const std::string code = std::string(
                               "t = {} for i = 1, 10000 do t[i] = (i * 7919) % 10007 end\n"
                               "f = {} for i = 1, 1000 do f[i] = i end\n"
                               "function op() ") +
                           c.call + " end";
  Sandbox box;
  StockState stock;
  lua_State* L = stock_library ? stock.L() : box.L();
  Load(L, code);
  RunOp(state, box, L, stock_library);
}

void BM_TableEngine(benchmark::State& state) { TableCall(state, false); }
void BM_TableStock(benchmark::State& state) { TableCall(state, true); }
BENCHMARK(BM_TableEngine)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TableStock)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

// A catastrophic pattern: how long until it ends, under the default
// budget of a block and with no budget (the per-call step allowance).
void BM_PathologicalPattern(benchmark::State& state) {
  Sandbox box;
  Load(box.L(), "s = ('a'):rep(1e4) p = ('a*'):rep(30) .. 'b' function op() return s:find(p) end");
  const std::int64_t instructions = state.range(0);
  for (auto _ : state) CallGlobal(box, "op", instructions, {});
}
BENCHMARK(BM_PathologicalPattern)->Arg(500'000)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvo
