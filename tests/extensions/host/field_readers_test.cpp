// Field readers, the key walk and the definition name rule.
#include "extensions/host/field_readers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <set>

#include "extensions/host/declaration_errors.h"
#include "extensions/host/declaration_test_support.h"

namespace tarvo {
namespace {

using test::DeclarationBox;
using ::testing::HasSubstr;
using ::testing::Not;

// Expected integer for NaN, infinity and 2^63, which no 64-bit integer can hold. The row for -2^63
// expects it too, but there it is the exact value.
constexpr std::int64_t kLowest = std::numeric_limits<std::int64_t>::min();

// One row is one Lua value put through all the readers, so the columns show where they disagree.
// The text '12' counts as a number, while `true` has no number and reads as the default text.
struct ReaderCase {
  // Pasted between "{v = " and "}", so it must be a single expression. With "nil" the constructor
  // stores nothing and the key is absent.
  const char* value;                    // Lua expression stored under the key "v"
  std::optional<std::string> text;      // ReadTextOr with the default "dflt"; nullopt: not compared
  std::optional<double> number;         // ReadNumberOr with the default -1; nullopt: fails
  // Fractions are cut toward zero: 7.9 gives 7 and -7.9 gives -7.
  std::optional<std::int64_t> integer;  // ReadIntegerOr with the default -1; nullopt: fails
  // Lua's own truth: only nil and false are false, so 0 and '' count as true.
  bool truth;
  // True for real functions only; a table with a __call metamethod does not qualify.
  bool function;
};

TEST(FieldReaders, ReadEachKindOfValue) {
  // NaN is unequal to itself, so this expected value needs its own branch in the loop, which tests
  // with isnan.
  const double nan = std::nan("");
  const ReaderCase cases[] = {
      {"nil", "dflt", -1, -1, false, false},
      {"true", "dflt", std::nullopt, std::nullopt, true, false},
      {"false", "dflt", std::nullopt, std::nullopt, false, false},
      {"42", "42", 42, 42, true, false},
      {"'12'", "12", 12, 12, true, false},
      {"' 5 '", " 5 ", 5, 5, true, false},
      {"'0x10'", "0x10", 16, 16, true, false},
      {"''", "", std::nullopt, std::nullopt, true, false},
      {"0", "0", 0, 0, true, false},
      {"7.9", "7.9", 7.9, 7, true, false},
      {"-7.9", "-7.9", -7.9, -7, true, false},
      {"0/0", std::nullopt, nan, kLowest, true, false},
      {"1/0", std::nullopt, HUGE_VAL, kLowest, true, false},
      {"2^63", "9.2233720368548e+18", 9223372036854775808.0, kLowest, true, false},
      {"2^63 - 1024", std::nullopt, 9223372036854774784.0, 9223372036854774784, true, false},
      {"-2^63", std::nullopt, -9223372036854775808.0, kLowest, true, false},
      {"{}", "dflt", std::nullopt, std::nullopt, true, false},
      {"setmetatable({}, {__call = function() end})", "dflt", std::nullopt, std::nullopt, true, false},
      {"function() end", "dflt", std::nullopt, std::nullopt, true, true},
  };
  DeclarationBox box;
  lua_State* L = box.L();
  for (const ReaderCase& c : cases) {
    // The assertions below carry no text of their own; the trace tells which row failed.
    SCOPED_TRACE(c.value);
    box.Push(std::string("{v = ") + c.value + "}");
    // Taken after the table is pushed, so the check at the end of the turn measures the readers
    // alone.
    const int top = lua_gettop(L);
    if (c.text) {
      EXPECT_EQ(ReadTextOr(L, -1, "v", "dflt"), *c.text);
    }
    // No other row holds -1, so getting it back shows that the default was used. A value of the
    // wrong kind must fail and not fall back to the default.
    auto number = ReadNumberOr(L, -1, "v", -1);
    if (!c.number) {
      ASSERT_FALSE(number);
      EXPECT_EQ(number.error().code, kDeclFieldType);
      EXPECT_THAT(number.error().message, HasSubstr("'v'"));
    } else if (std::isnan(*c.number)) {
      ASSERT_TRUE(number);
      EXPECT_TRUE(std::isnan(*number));
    } else {
      EXPECT_EQ(number, *c.number);
    }
    auto integer = ReadIntegerOr(L, -1, "v", -1);
    if (c.integer) {
      EXPECT_EQ(integer, *c.integer);
    } else {
      ASSERT_FALSE(integer);
      EXPECT_EQ(integer.error().code, kDeclFieldType);
    }
    EXPECT_EQ(ReadTruth(L, -1, "v"), c.truth);
    EXPECT_EQ(IsFunctionField(L, -1, "v"), c.function);
    // A stored false is still present; only the nil row leaves the field absent.
    EXPECT_EQ(IsAbsentField(L, -1, "v"), std::string_view(c.value) == "nil");
    // Every reader above addresses the table as -1, which holds only while each of them leaves the
    // stack level.
    EXPECT_EQ(lua_gettop(L), top);
    lua_pop(L, 1);
  }
}

// ReadRequiredText and ReadOptionalText are compared on the same keys: "t" is present but is no
// text, "missing" is not there. The required reader fails on both and names the key; the optional
// one gives nullopt for both.
TEST(FieldReaders, TextReadersTellAbsentFromPresent) {
  DeclarationBox box;
  lua_State* L = box.L();
  box.Push("{s = 'x', n = 2.5, t = {}}");
  EXPECT_EQ(ReadRequiredText(L, -1, "s"), "x");
  EXPECT_EQ(ReadRequiredText(L, -1, "n"), "2.5");
  for (const char* key : {"t", "missing"}) {
    auto text = ReadRequiredText(L, -1, key);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().code, kDeclFieldType);
    EXPECT_THAT(text.error().message, HasSubstr(std::string("'") + key + "'"));
    EXPECT_EQ(ReadOptionalText(L, -1, key), std::nullopt);
  }
  EXPECT_EQ(ReadOptionalText(L, -1, "n"), "2.5");
  // Reading a number as text must not turn the table's value into a string.
  EXPECT_EQ(lua_gettop(L), 1);
  lua_getfield(L, -1, "n");
  EXPECT_EQ(lua_type(L, -1), LUA_TNUMBER);
}

// A callable table is refused, and so is the text 'f', even though a field of that name holds a
// function. A missing key is no failure.
TEST(FieldReaders, FunctionRefStoresOnlyFunctions) {
  DeclarationBox box;
  lua_State* L = box.L();
  box.Push("{f = function() return 'ran' end, t = setmetatable({}, {__call = function() end}), s = 'f'}");
  auto ref = ReadFunctionRef(L, -1, "f");
  ASSERT_TRUE(ref);
  // Zero is what a missing key yields, so a stored function must get a different reference.
  EXPECT_NE(*ref, 0);
  EXPECT_EQ(ReadFunctionRef(L, -1, "missing"), FunctionRef{0});
  for (const char* key : {"t", "s"}) {
    auto bad = ReadFunctionRef(L, -1, key);
    ASSERT_FALSE(bad) << key;
    EXPECT_EQ(bad.error().code, kDeclFieldType);
    EXPECT_THAT(bad.error().message, HasSubstr(std::string("'") + key + "'"));
  }
  EXPECT_EQ(lua_gettop(L), 1);
  // Calling what the reference pushes proves that it leads to the function from the table, even
  // after the failed reads in between.
  PushFunctionRef(L, *ref);
  ASSERT_TRUE(CallWithBudget(L, box.budget, "test", 1000, 0, 1));
  EXPECT_STREQ(lua_tostring(L, -1), "ran");
}

// The table is empty and its __index raises an error, so a lookup that went through the metatable
// would raise it instead of reporting the field absent.
TEST(FieldReaders, ReadRawSoAMetatableAddsNoFields) {
  DeclarationBox box;
  lua_State* L = box.L();
  box.Push("setmetatable({}, {__index = function() error('ran the metatable') end})");
  EXPECT_TRUE(IsAbsentField(L, -1, "name"));
  EXPECT_EQ(ReadTextOr(L, -1, "name", "none"), "none");
}

// lua_next needs the key on the stack unchanged, and lua_tolstring turns a number into a string in
// place. Reading number keys as text during the walk must therefore not touch the walk's own key.
TEST(WalkTableKeys, VisitsNumberKeysWithoutBreakingNext) {
  DeclarationBox box;
  lua_State* L = box.L();
  box.Push("{[1] = 'a', [2] = 'b', [3.5] = 'c', [-4] = 'd', x = 1, [true] = 2}");
  // A multiset keeps repeats, so a key visited twice would show up; its sorting also makes the
  // unspecified order of lua_next irrelevant.
  std::multiset<std::string> seen;
  int without_text = 0;
  auto walked = WalkTableKeys(L, -1, [&]() -> Status {
    if (auto key = KeyText(L)) {
      seen.insert(*key);
    } else {
      ++without_text;
    }
    return {};
  });
  ASSERT_TRUE(walked);
  EXPECT_EQ(seen, (std::multiset<std::string>{"-4", "1", "2", "3.5", "x"}));
  // The key `true` is visited like the others but has no text.
  EXPECT_EQ(without_text, 1);
  EXPECT_EQ(lua_gettop(L), 1);
}

// Table order is unspecified, so the test counts visits and does not ask which key came first. The
// callback's own error code must come back, with the walk's key and value gone from the stack.
TEST(WalkTableKeys, FirstFailureStopsTheWalk) {
  DeclarationBox box;
  lua_State* L = box.L();
  box.Push("{a = 1, b = 2, c = 3}");
  int visits = 0;
  auto walked = WalkTableKeys(L, -1, [&]() -> Status {
    ++visits;
    return Fail("test.stop", "stop");
  });
  ASSERT_FALSE(walked);
  EXPECT_EQ(walked.error().code, "test.stop");
  EXPECT_EQ(visits, 1);
  EXPECT_EQ(lua_gettop(L), 1);
}

TEST(CheckAllowedKeys, NamesTheContextAndQuotesTheKey) {
  const AllowedKeySet keys{"name", "process"};
  struct Case {
    const char* table;
    const char* message;  // empty: passes
  };
  // Keys are case-sensitive, so 'Name' is unknown. A list entry has the number key 1 and is
  // reported as '1'. Each failing table has just one bad key, so the message does not depend on
  // table order.
  const Case cases[] = {
      {"{name = 'x', process = 1}", ""},
      {"{}", ""},
      {"{Name = 'x'}", "unknown key 'Name' in add-on"},
      {"{'list entry'}", "unknown key '1' in add-on"},
      {"{[2.5] = true}", "unknown key '2.5' in add-on"},
      {"{[true] = 1}", "add-on has a key that is not text"},
      {"{[{}] = 1}", "add-on has a key that is not text"},
  };
  DeclarationBox box;
  for (const Case& c : cases) {
    auto checked =
        box.Parse(c.table, [&](lua_State* L, int index) { return CheckAllowedKeys(L, index, keys, "add-on"); });
    if (*c.message == '\0') {
      EXPECT_TRUE(checked) << c.table;
    } else {
      ASSERT_FALSE(checked) << c.table;
      EXPECT_EQ(checked.error().code, kDeclUnknownKey);
      EXPECT_EQ(checked.error().message, c.message);
    }
  }
}

// No-break space and em space are trimmed like ASCII blanks, but the blank inside "ToG gle" stays.
TEST(NormalizeKeyword, TrimsUnicodeSpaceThenLowerCases) {
  EXPECT_EQ(NormalizeKeyword(" Boolean "), "boolean");
  EXPECT_EQ(NormalizeKeyword("\u00A0SLIDER\u2003"), "slider");
  EXPECT_EQ(NormalizeKeyword("\tToG gle\n"), "tog gle");
}

// The limit is 64 bytes, not characters, and applies after trimming: 64 letters with a blank on
// each side pass. U+0085 is trimmed at the ends and allowed inside, while an inner tab, 0x7F or
// NUL is refused.
TEST(CheckDefinitionName, TrimsAndLimitsBytesAndControlCharacters) {
  struct Case {
    // A std::string and not a C string, because one name holds a NUL byte in the middle.
    std::string name;
    std::string result;  // the cleaned name, or the error code
  };
  const std::string euro = "\u20AC";  // three bytes
  std::string euros21, euros22;
  // 21 signs make 63 bytes and pass; the 22nd brings the name to 66 bytes, past the limit.
  for (int i = 0; i < 21; ++i) euros21 += euro;
  euros22 = euros21 + euro;
  const Case cases[] = {
      {"  Gain  ", "Gain"},
      {"\u3000Wide\u0085", "Wide"},
      {"a\u0085b", "a\u0085b"},
      {"", std::string(kDeclNameEmpty)},
      {" \t\n ", std::string(kDeclNameEmpty)},
      {std::string(64, 'a'), std::string(64, 'a')},
      {" " + std::string(64, 'a') + " ", std::string(64, 'a')},
      {std::string(65, 'a'), std::string(kDeclNameInvalid)},
      {euros21, euros21},
      {euros22, std::string(kDeclNameInvalid)},
      {"a\tb", std::string(kDeclNameInvalid)},
      {"a\x7F"
       "b",
       std::string(kDeclNameInvalid)},
      {std::string("a\0b", 3), std::string(kDeclNameInvalid)},
  };
  for (const Case& c : cases) {
    auto name = CheckDefinitionName(c.name, "theme");
    // Folds both outcomes into one text, so a row can expect either the cleaned name or the code.
    EXPECT_EQ(name ? *name : name.error().code, c.result) << c.name;
    if (!name) {
      EXPECT_THAT(name.error().message, HasSubstr("theme"));
    }
  }
  // A long name and a name with a control character get the same message.
  EXPECT_EQ(CheckDefinitionName(std::string(65, 'a'), "theme").error().message,
            CheckDefinitionName("a\tb", "theme").error().message);
  // An empty name gets a message of its own.
  EXPECT_THAT(CheckDefinitionName("", "theme").error().message,
              Not(CheckDefinitionName("a\tb", "theme").error().message));
}

}  // namespace
}  // namespace tarvo
