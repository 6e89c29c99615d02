// Helpers for the declaration parsers' tests: run a parser on a table
// written as a Lua literal, in a sandbox whose `tarvo` table holds the
// control and input constructors.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include <lua.hpp>

#include "base/json.h"
#include "extensions/host/control_constructors.h"
#include "extensions/host/lua_test_support.h"

namespace tarvo::test {

class DeclarationBox : public Sandbox {
 public:
  DeclarationBox() {
    lua_newtable(L());
    RegisterControlConstructors(L());
    lua_setglobal(L(), "tarvo");
  }

  // Evaluates the Lua expression `literal` and leaves its value on top.
  void Push(std::string_view literal) {
    const int top = lua_gettop(L());
    auto status = RunChunkWithBudget(L(), budget, "test", 1'000'000, "=case", "return " + std::string(literal));
    ASSERT_TRUE(status) << status.error().Error();
    lua_settop(L(), top + 1);
  }

  // Runs `parse(L, index)` on the value of `literal` and checks that the
  // parser left the stack as it found it.
  template <typename ParseFn>
  auto Parse(std::string_view literal, ParseFn&& parse) {
    const int top = lua_gettop(L());
    Push(literal);
    auto result = parse(L(), top + 1);
    EXPECT_EQ(lua_gettop(L()), top + 1) << "the parser moved the stack for " << literal;
    lua_settop(L(), top);
    return result;
  }
};

// The JSON text of a record, or "error <code>" for a failed result.
template <typename R>
std::string JsonOrCode(const R& result) {
  if (!result) return "error " + result.error().code;
  return DumpJson(result->ToJson());
}

}  // namespace tarvo::test
