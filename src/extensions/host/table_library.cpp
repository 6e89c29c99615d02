// The table functions that move, walk or compare elements, charged for it.
#include "extensions/host/table_library.h"

#include <cstdint>

#include "extensions/host/script_budget.h"

namespace tarvo {
namespace {

// Sums as the stock functions' C ints make them: wrapping at 32 bits.
int WrappingAdd(int a, int b) {
  return static_cast<int>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// The steps of one call, charged a hook interval at a time.
class StepMeter {
 public:
  explicit StepMeter(lua_State* L) : L_(L) {}
  void Step() {
    if (++pending_ == kBudgetHookInterval) Settle();
  }
  void Settle() {
    ChargeBudget(L_, pending_);
    pending_ = 0;
  }

 private:
  lua_State* L_;
  std::int64_t pending_ = 0;
};

// The table's length as the stock functions read it (luaL_len: __len
// answers, as a C int), once.
int TableLength(lua_State* L) {
  luaL_checktype(L, 1, LUA_TTABLE);
  return luaL_len(L, 1);
}

int Insert(lua_State* L) {
  const int end = WrappingAdd(TableLength(L), 1);  // the first empty element
  int position = end;
  switch (lua_gettop(L)) {
    case 2:
      break;
    case 3: {
      position = luaL_checkint(L, 2);
      luaL_argcheck(L, 1 <= position && position <= end, 2, "position out of bounds");
      ChargeBudget(L, static_cast<std::int64_t>(end) - position);  // the elements moved up
      for (int i = end; i > position; --i) {
        lua_rawgeti(L, 1, i - 1);
        lua_rawseti(L, 1, i);
      }
      break;
    }
    default:
      return luaL_error(L, "wrong number of arguments to 'insert'");
  }
  lua_rawseti(L, 1, position);
  return 0;
}

int Remove(lua_State* L) {
  const int size = TableLength(L);
  int position = luaL_optint(L, 2, size);
  if (position != size) {
    luaL_argcheck(L, 1 <= position && position <= WrappingAdd(size, 1), 1, "position out of bounds");
  }
  if (position < size) ChargeBudget(L, static_cast<std::int64_t>(size) - position);  // the elements moved down
  lua_rawgeti(L, 1, position);
  for (; position < size; ++position) {
    lua_rawgeti(L, 1, position + 1);
    lua_rawseti(L, 1, position);
  }
  lua_pushnil(L);
  lua_rawseti(L, 1, position);
  return 1;
}

void AddField(lua_State* L, luaL_Buffer& buffer, int i, StepMeter& meter) {
  lua_rawgeti(L, 1, i);
  if (lua_isstring(L, -1) == 0) {
    meter.Settle();
    luaL_error(L, "invalid value (%s) at index %d in table for 'concat'", luaL_typename(L, -1), i);
  }
  luaL_addvalue(&buffer);
}

// Walks the range element by element: one that is neither text nor a
// number ends the call with the elements walked so far charged.
int Concat(lua_State* L) {
  std::size_t separator_length = 0;
  const char* separator = luaL_optlstring(L, 2, "", &separator_length);
  luaL_checktype(L, 1, LUA_TTABLE);
  int i = luaL_optint(L, 3, 1);
  const int last = lua_isnoneornil(L, 4) ? luaL_len(L, 1) : luaL_checkint(L, 4);
  StepMeter meter(L);
  luaL_Buffer buffer;
  luaL_buffinit(L, &buffer);
  for (; i < last; ++i) {
    meter.Step();
    AddField(L, buffer, i, meter);
    luaL_addlstring(&buffer, separator, separator_length);
  }
  if (i == last) {
    meter.Step();
    AddField(L, buffer, i, meter);
  }
  meter.Settle();
  luaL_pushresult(&buffer);
  return 1;
}

// The stock quicksort, step for step (so that an order function that
// contradicts itself leads to the same result or the same error), with
// each comparison charged.
class Sorter {
 public:
  explicit Sorter(lua_State* L) : L_(L), meter_(L) {}

  void Sort(int lo, int up);
  void Finish() { meter_.Settle(); }
  // The comparisons made so far are charged before the error ends the call.
  [[noreturn]] void Invalid() {
    meter_.Settle();
    luaL_error(L_, "invalid order function for sorting");
    __builtin_unreachable();
  }

 private:
  // Whether the value at `a` is less than the one at `b` (negative stack
  // indexes), by the order function when one was given.
  bool Less(int a, int b) {
    meter_.Step();
    if (lua_isnil(L_, 2)) return lua_compare(L_, a, b, LUA_OPLT) != 0;
    lua_pushvalue(L_, 2);
    lua_pushvalue(L_, a - 1);  // one further down past the function
    lua_pushvalue(L_, b - 2);  // and past the first value
    lua_call(L_, 2, 1);
    const bool less = lua_toboolean(L_, -1) != 0;
    lua_pop(L_, 1);
    return less;
  }
  // t[i] = the top, t[j] = the value under it; both popped.
  void Set2(int i, int j) {
    lua_rawseti(L_, 1, i);
    lua_rawseti(L_, 1, j);
  }

  lua_State* L_;
  StepMeter meter_;
};

void Sorter::Sort(int lo, int up) {
  while (lo < up) {  // the larger part loops, the smaller one recurses
    // Order t[lo], t[middle] and t[up].
    lua_rawgeti(L_, 1, lo);
    lua_rawgeti(L_, 1, up);
    if (Less(-1, -2)) {
      Set2(lo, up);
    } else {
      lua_pop(L_, 2);
    }
    if (up - lo == 1) break;
    int i = WrappingAdd(lo, up) / 2;
    lua_rawgeti(L_, 1, i);
    lua_rawgeti(L_, 1, lo);
    if (Less(-2, -1)) {
      Set2(i, lo);
    } else {
      lua_pop(L_, 1);
      lua_rawgeti(L_, 1, up);
      if (Less(-1, -2)) {
        Set2(i, up);
      } else {
        lua_pop(L_, 2);
      }
    }
    if (up - lo == 2) break;
    // The pivot goes to up - 1; t[lo] <= pivot <= t[up].
    lua_rawgeti(L_, 1, i);
    lua_pushvalue(L_, -1);
    lua_rawgeti(L_, 1, up - 1);
    Set2(i, up - 1);
    i = lo;
    int j = up - 1;
    for (;;) {
      while (lua_rawgeti(L_, 1, ++i), Less(-1, -2)) {
        if (i >= up) Invalid();
        lua_pop(L_, 1);
      }
      while (lua_rawgeti(L_, 1, --j), Less(-3, -1)) {
        if (j <= lo) Invalid();
        lua_pop(L_, 1);
      }
      if (j < i) {
        lua_pop(L_, 3);  // the pivot, t[i] and t[j]
        break;
      }
      Set2(i, j);
    }
    lua_rawgeti(L_, 1, up - 1);
    lua_rawgeti(L_, 1, i);
    Set2(up - 1, i);  // the pivot into its place
    if (i - lo < up - i) {
      j = lo;
      i = i - 1;
      lo = i + 2;
    } else {
      j = i + 1;
      i = up;
      up = j - 2;
    }
    Sort(j, i);
  }
}

int SortTable(lua_State* L) {
  const int n = TableLength(L);
  luaL_checkstack(L, 40, "");  // room for the values of every level
  if (!lua_isnoneornil(L, 2)) luaL_checktype(L, 2, LUA_TFUNCTION);
  lua_settop(L, 2);
  Sorter sorter(L);
  sorter.Sort(1, n);
  sorter.Finish();
  return 0;
}

}  // namespace

void ReplaceTableLibrary(lua_State* state) {
  lua_getglobal(state, LUA_TABLIBNAME);
  const luaL_Reg functions[] = {
      {"insert", Insert}, {"remove", Remove}, {"concat", Concat}, {"sort", SortTable}, {nullptr, nullptr}};
  luaL_setfuncs(state, functions, 0);
  lua_pop(state, 1);
}

}  // namespace tarvo
