// Control values: the store and the conversion of values to and from a
// state.
#include "extensions/runtime/control_store.h"

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "extensions/host/control_spec.h"
#include "extensions/host/lua_test_support.h"
#include "extensions/runtime/script_value.h"

namespace tarvo {
namespace {

// Checks how control values are seeded, kept and read in a ControlStore, and how a single value
// crosses between C++ and Lua. Slider and Kind build the declarations that SeedControlStore turns
// into entries; after that the tests work through Set, Get and Snapshot. One test lets a writer
// thread and a reader share a store. The ScriptValue tests need no store: they work on a sandbox's
// Lua stack, which they have to keep balanced by hand.
ControlSpec Slider(std::string id, double min, double max, double def) {
  ControlSpec s;
  s.id = std::move(id);
  s.type = std::string(control_kind::kSlider);
  s.min = min;
  s.max = max;
  s.defaultValue.number = def;
  s.defaultValue.hasNumber = true;
  return s;
}

// The has flags mark a default as present while its value stays as ControlSpec initialises it,
// which the seeding test reads back as false and as empty text. A choice also gets options and the
// default "fast".
ControlSpec Kind(std::string id, std::string_view kind) {
  ControlSpec s;
  s.id = std::move(id);
  s.type = std::string(kind);
  if (kind == control_kind::kCheckbox) s.defaultValue.hasFlag = true;
  if (kind == control_kind::kText || kind == control_kind::kChoice) s.defaultValue.hasText = true;
  if (kind == control_kind::kChoice) {
    s.options = {{"fast", "Fast"}, {"slow", "Slow"}};
    s.defaultValue.text = "fast";
  }
  return s;
}

TEST(ControlStore, SeedsEachKindWithItsDefaultAndReadsBackByExactId) {
  ControlStore store;
  SeedControlStore(store, {Slider("gain", -1, 1, 0), Kind("on", control_kind::kCheckbox),
                           Kind("note", control_kind::kText), Kind("mode", control_kind::kChoice)});
  EXPECT_EQ(store.Get("gain"), ScriptValue(0.0));
  EXPECT_EQ(store.Get("on"), ScriptValue(false));
  EXPECT_EQ(store.Get("note"), ScriptValue(std::string()));
  EXPECT_EQ(store.Get("mode"), ScriptValue(std::string("fast")));
  EXPECT_EQ(store.Get("Gain"), ScriptValue());  // ids are case-sensitive

  store.Set("extra", 3.0);  // not declared: becomes an entry all the same
  ScriptValueMap copy = store.Snapshot();
  // Four seeded entries plus the undeclared one.
  EXPECT_EQ(copy.size(), 5u);
  // Snapshot hands out a separate map, so this edit must not reach the store.
  copy["gain"] = 9.0;
  EXPECT_EQ(store.Get("gain"), ScriptValue(0.0));
}

// The store checks nothing against the declarations: a value of any kind
// replaces a control's value, and a later read gives it back as it was.
TEST(ControlStore, KeepsWhateverItIsGivenWhateverTheDeclarationSays) {
  ControlStore store;
  SeedControlStore(
      store, {Slider("gain", -18, 18, 0), Kind("on", control_kind::kCheckbox), Kind("mode", control_kind::kChoice)});
  // Reads back through both Get and Snapshot; at() throws on a missing id, so the entry has to
  // exist after the write.
  const auto set_and_read = [&](const std::string& id, const ScriptValue& value) {
    SCOPED_TRACE(id + " " + std::string(ScriptValueKind(value)));
    store.Set(id, value);
    EXPECT_EQ(store.Get(id), value);
    EXPECT_EQ(store.Snapshot().at(id), value);
  };
  set_and_read("gain", std::string("loud"));
  // Outside the slider's range of -18 to 18, yet neither clamped nor refused.
  set_and_read("gain", 99.0);
  set_and_read("on", 1.0);
  set_and_read("mode", std::string("Slow"));
  set_and_read("mode", Json::array({1, 2}));
  // Storing the empty value keeps the entry; it does not erase the id.
  set_and_read("on", ScriptValue());
}

// A reader never sees half of a write: every snapshot holds both entries
// with equal values.
TEST(ControlStore, ReaderSeesOnlyWholeWritesWhileAWriterRuns) {
  ControlStore store;
  // Both ids must exist before the reader starts, as seen.at() throws on a missing one.
  store.Set("a", 0.0);
  store.Set("b", 0.0);
  std::atomic<bool> done{false};
  // Declared after store and done, the jthread is joined before either is destroyed, also when an
  // ASSERT leaves the test early.
  std::jthread writer([&] {
    for (int i = 1; i <= 20000; ++i) {
      store.Set("a", static_cast<double>(i));
      store.Set("b", static_cast<double>(i));
    }
    done = true;
  });
  int reads = 0;
  // The second condition guarantees one snapshot even if the writer finishes before the first
  // look.
  while (!done || reads == 0) {
    ScriptValueMap seen = store.Snapshot();
    const double a = std::get<double>(seen.at("a"));
    const double b = std::get<double>(seen.at("b"));
    ASSERT_GE(a, b);  // a is always written first
    // A snapshot taken between the two Sets of round 5 holds a = 5 and b = 4, so the gap is at
    // most 1.
    ASSERT_LE(a - b, 1.0);
    (void)store.Get("a");
    ++reads;
  }
}

TEST(ScriptValue, ConvertsToLuaAndBackWithoutCoercion) {
  test::Sandbox sb;
  lua_State* L = sb.L();
  struct Case {
    std::string chunk;
    std::string kind;  // "" for an error
  } cases[] = {
      {"return nil", "no value"}, {"return true", "boolean"}, {"return 2.5", "number"},
      {"return '123'", "text"},   {"return {}", ""},          {"return print", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chunk);
    ASSERT_TRUE(RunChunkWithBudget(L, sb.budget, "t", 1000, "=case", c.chunk));
    ConvertedValue v = ToScriptValue(L, -1);
    lua_settop(L, 0);
    if (c.kind.empty()) {
      ASSERT_TRUE(v.error);
      EXPECT_EQ(v.error->code, kScriptValueUnusable);
      // A failed conversion still leaves a value, the empty one.
      EXPECT_TRUE(std::holds_alternative<std::monostate>(v.value));
    } else {
      EXPECT_FALSE(v.error);
      EXPECT_EQ(ScriptValueKind(v.value), c.kind);
    }
  }
  EXPECT_EQ(ToScriptValue(L, 5).value, ScriptValue());  // above the top
  lua_pushnumber(L, 3);
  EXPECT_EQ(ToScriptValue(L, -1).value, ScriptValue(3.0));
  lua_settop(L, 0);

  // Each number width arrives as a Lua number; text keeps its bytes.
  ScriptValueMap map{{"f", 0.25f}, {"i", std::int64_t{-7}}, {"n", 4}, {"s", std::string("a\0b", 3)}, {"t", true}};
  // Pushes one table, which lua_setglobal pops. The text is built with an explicit length of 3 so
  // that its zero byte survives, and #m.s gives 3.
  PushValueMap(L, map);
  lua_setglobal(L, "m");
  auto r = sb.Eval("return m.f, m.i, m.n, #m.s, m.t, m.none");
  ASSERT_TRUE(r) << r.error().Error();
  EXPECT_EQ(*r, "0.25 -7 4 3 true nil");
}

TEST(ScriptValue, StructuredValueRaisesAtTheScriptsPosition) {
  test::Sandbox sb;
  lua_State* L = sb.L();
  lua_pushcfunction(L, [](lua_State* S) {
    PushScriptValue(S, Json::array({1}));
    return 1;
  });
  lua_setglobal(L, "structured");
  ScriptError e = sb.Fail("local ok, err = pcall(function() return structured() end)\nassert(not ok)\nerror(err, 0)");
  EXPECT_NE(e.message.find("case:1:"), std::string::npos) << e.message;
  EXPECT_NE(e.message.find("list"), std::string::npos) << e.message;
}

}  // namespace
}  // namespace tarvo
