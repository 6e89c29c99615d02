// The building blocks of every declaration parser: field readers, the
// strict key walk with its allowed-key sets, keyword normalisation and the
// one name rule of modulations, add-ons, actions and themes.
//
//   if (auto s = CheckAllowedKeys(L, decl, AddOnKeys(), "add-on"); !s) return Fail(s.error());
//   auto name = ReadRequiredText(L, decl, "name");
//   double gain = *ReadNumberOr(L, decl, "gain", 1.0);
//
// Each reader takes the stack index of a table (relative or absolute) and
// a key; it pushes the field, reads it and pops it, leaving the stack as
// it was. Fields are read raw: a metatable cannot supply a value for a
// key the key walk never saw. In the readers, text is a Lua string or a
// number in its standard text form ("42", "7.5"); a number is a Lua
// number or a text that reads as one. No reader trims or checks a range.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <lua.hpp>

#include "base/error.h"
#include "extensions/host/function_ref.h"

namespace tarvo {

// The keys a declaration table of one kind may hold; exact and
// case-sensitive.
class AllowedKeySet {
 public:
  AllowedKeySet(std::initializer_list<std::string_view> keys) : keys_(keys) {}

  bool Contains(std::string_view key) const;
  const std::vector<std::string_view>& Keys() const { return keys_; }

 private:
  std::vector<std::string_view> keys_;
};

// The six sets built at start-up, each on first use and only read after.
const AllowedKeySet& ModulationKeys();
const AllowedKeySet& AddOnKeys();
const AllowedKeySet& ActionKeys();
const AllowedKeySet& ControlKeys();
const AllowedKeySet& InputKeys();
const AllowedKeySet& ThemeKeys();

// Puts the stack back to its height at construction when leaving scope.
// Not while a Lua error unwinds (Lua is built as C++, so an error is an
// exception): the error value sits on top then, and the protected call
// that catches it resets the stack itself.
class StackRestore {
 public:
  explicit StackRestore(lua_State* state)
      : state_(state), top_(lua_gettop(state)), exceptions_(std::uncaught_exceptions()) {}
  ~StackRestore() {
    if (std::uncaught_exceptions() == exceptions_) lua_settop(state_, top_);
  }
  StackRestore(const StackRestore&) = delete;
  StackRestore& operator=(const StackRestore&) = delete;

 private:
  lua_State* state_;
  int top_;
  int exceptions_;
};

// Readers (see the banner for the shared rules).

// The text, or `fallback` when the field is absent, nil or of another type.
std::string ReadTextOr(lua_State* state, int index, std::string_view key, std::string_view fallback);
// The text; absent, nil or another type fails (kDeclFieldType) naming the key.
Result<std::string> ReadRequiredText(lua_State* state, int index, std::string_view key);
// The text, or nothing when absent, nil or of another type.
std::optional<std::string> ReadOptionalText(lua_State* state, int index, std::string_view key);
// The number, or `fallback` when absent or nil; another type fails
// (kDeclFieldType) naming the key.
Result<double> ReadNumberOr(lua_State* state, int index, std::string_view key, double fallback);
// ReadNumberOr truncated toward zero. NaN, or a value whose truncation is
// outside the int64 range, gives the lowest int64, for the caller's range
// check to refuse.
Result<std::int64_t> ReadIntegerOr(lua_State* state, int index, std::string_view key, std::int64_t fallback);
// Lua truth: false for absent, nil and false only.
bool ReadTruth(lua_State* state, int index, std::string_view key);
// True only for a function (a callable table is not one).
bool IsFunctionField(lua_State* state, int index, std::string_view key);
// True when the field is absent or nil.
bool IsAbsentField(lua_State* state, int index, std::string_view key);
// 0 for absent or nil; a function is stored (StoreFunctionRef) and its new
// reference returned; anything else fails (kDeclFieldType) naming the key.
Result<FunctionRef> ReadFunctionRef(lua_State* state, int index, std::string_view key);

// ReadFunctionRef of each key in turn into its reference; the first
// failure stops.
struct FunctionField {
  std::string_view key;
  FunctionRef* ref;
};
Status ReadFunctionRefs(lua_State* state, int index, std::initializer_list<FunctionField> fields);

// Visits every pair of the table at `index` in `next` order, with the key
// at -2 and the value at -1 while `visit()` runs; the visitor returns a
// Status and leaves the stack as it found it. The first failure stops the
// walk and is returned.
template <typename Visitor>
Status WalkTableKeys(lua_State* state, int index, Visitor&& visit) {
  index = lua_absindex(state, index);
  lua_pushnil(state);
  while (lua_next(state, index) != 0) {
    Status status = visit();
    if (!status) {
      lua_pop(state, 2);
      return status;
    }
    lua_pop(state, 1);
  }
  return {};
}

// The value at `index` as text: a string as it is, a number in its text
// form (converted on a copy, the stack slot keeps its number); nothing for
// any other value.
std::optional<std::string> ValueText(lua_State* state, int index);

// The key of the pair being visited as text: a string as it is, a number
// in its text form (converted on a copy, so `next` still finds its place);
// nothing for any other key.
std::optional<std::string> KeyText(lua_State* state);

// Trims white space from both ends, then lower-cases (Unicode simple
// mapping): how type words of controls and inputs are matched.
std::string NormalizeKeyword(std::string_view text);

// The allowed-key check every parser makes first. `context` names what
// holds the keys in the message ("modulation", "output table",
// "input 2"). Fails with kDeclUnknownKey naming the context and quoting
// the key, or with a fixed wording for a key without a text form.
Status CheckAllowedKeys(lua_State* state, int index, const AllowedKeySet& keys, std::string_view context);

// The longest definition name, in UTF-8 bytes.
inline constexpr std::size_t kMaxDefinitionNameBytes = 64;

// The name with Unicode white space trimmed from both ends. Empty fails
// (kDeclNameEmpty); longer than 64 bytes or holding a character below
// U+0020 or U+007F fails with one message (kDeclNameInvalid). Both name
// the kind word.
Result<std::string> CheckDefinitionName(std::string_view name, std::string_view kind_word);

// What the four declaration parsers read first.
struct DeclarationHead {
  std::string name;         // checked by CheckDefinitionName
  std::string description;  // as written
};

// The shared opening of ParseModulation, ParseAddOn, ParseAction and
// ParseTheme: the key walk against `keys`, `name` (missing or not text
// fails with kDeclMissingName, naming nothing further), CheckDefinitionName
// with `kind_word`, and `description` (empty unless text).
Result<DeclarationHead> ReadDeclarationHead(lua_State* state, int index, const AllowedKeySet& keys,
                                            std::string_view kind_word);

}  // namespace tarvo
