// The charged table functions against the stock ones.
#include "extensions/host/table_library.h"

#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "extensions/host/lua_test_support.h"

namespace tarvo {
namespace {

using test::Sandbox;
using test::StockState;

// table.sort is the stock algorithm step for step: with the same order
// function it makes the same comparisons in the same order, so even an
// order function that contradicts itself gives the same result or the
// same error.
TEST(TableLibrary, SortComparesAsTheStockSortDoes) {
  const char* kOrders[] = {
      "nil",
      "function(a, b) log[#log + 1] = a .. '<' .. b return a < b end",
      "function(a, b) log[#log + 1] = a .. '>' .. b return a > b end",
      "function(a, b) log[#log + 1] = a .. '<=' .. b return a <= b end",
      "function(a, b) seed = (seed * 1103515245 + 12345) % 2147483648 log[#log + 1] = seed return seed % 3 == 0 end",
      "function(a, b) return true end",
      "function(a, b) return false end",
  };
  for (const int n : {0, 1, 2, 3, 4, 5, 7, 16, 100, 1000}) {
    for (const char* order : kOrders) {
      for (const char* fill : {"(i * 7919) % 97", "i", "n - i", "i % 3"}) {
        const std::string code = fmt::format(
            "local n, log = {}, {{}} seed = 42 local t = {{}} for i = 1, n do t[i] = {} end\n"
            "local ok, err = pcall(table.sort, t, {})\n"
            "return ok, err, table.concat(t, ','), #log, table.concat(log, ' ')",
            n, fill, order);
        SCOPED_TRACE(code);
        Sandbox box;
        StockState stock;
        auto ours = box.Eval(code, 0);
        ASSERT_TRUE(ours) << ours.error().message;
        EXPECT_EQ(*ours, stock.Eval(code));
      }
    }
  }
  // Values the default order cannot compare fail as they do there.
  for (const char* code : {"table.sort({3, 'x', 1})", "table.sort({1, nil, 3})", "table.sort({{}, {}})",
                           "table.sort(setmetatable({}, {__len = function() return 2^31 - 1 end}))"}) {
    SCOPED_TRACE(code);
    Sandbox box;
    StockState stock;
    EXPECT_EQ(box.Fail(code, 0).message, stock.Eval(code).substr(7));
  }
}

}  // namespace
}  // namespace tarvo
