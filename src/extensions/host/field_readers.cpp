// Field readers, allowed-key sets and the definition name rule.
#include "extensions/host/field_readers.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/text.h"
#include "extensions/host/api_names.h"
#include "extensions/host/declaration_errors.h"

namespace tarvo {
namespace {

// Pushes table[key] without metamethods.
void PushField(lua_State* L, int index, std::string_view key) {
  index = lua_absindex(L, index);
  lua_pushlstring(L, key.data(), key.size());
  lua_rawget(L, index);
}

// Pushes table[key] and pops it again when leaving scope, whatever path
// the reader takes.
class FieldOnStack {
 public:
  FieldOnStack(lua_State* L, int index, std::string_view key) : L_(L), restore_(L) { PushField(L, index, key); }

  int Type() const { return lua_type(L_, -1); }

 private:
  lua_State* L_;
  StackRestore restore_;
};

std::unexpected<Error> FieldTypeError(std::string_view key, std::string_view wanted) {
  return Fail(kDeclFieldType, fmt::format("'{}' must be {}", key, wanted));
}

}  // namespace

bool AllowedKeySet::Contains(std::string_view key) const {
  return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

const AllowedKeySet& ModulationKeys() {
  static const AllowedKeySet keys{"name",
                                  "description",
                                  "bandwidth",
                                  "output",
                                  "input",
                                  "inputs",
                                  "controls",
                                  "start",
                                  "process",
                                  "stop",
                                  api_names::kSampleRateKey,
                                  api_names::kResampleKey,
                                  api_names::kAltBlockFunctionKey};
  return keys;
}

const AllowedKeySet& AddOnKeys() {
  static const AllowedKeySet keys{"name", "description", "controls", "start", "process", "stop"};
  return keys;
}

const AllowedKeySet& ActionKeys() {
  static const AllowedKeySet keys{"name", "description", "controls", "run", "action"};
  return keys;
}

const AllowedKeySet& ControlKeys() {
  static const AllowedKeySet keys{"id",  "type", "label", "help",    "unit",   "precision",
                                  "min", "max",  "step",  "default", "options"};
  return keys;
}

const AllowedKeySet& InputKeys() {
  static const AllowedKeySet keys{"id", "type", "label", "help", "accept", "required", api_names::kAltAcceptKey};
  return keys;
}

const AllowedKeySet& ThemeKeys() {
  static const AllowedKeySet keys{"name", "description", "colors", "font", "ui"};
  return keys;
}

std::optional<std::string> ValueText(lua_State* L, int index) {
  const int type = lua_type(L, index);
  if (type != LUA_TSTRING && type != LUA_TNUMBER) return std::nullopt;
  lua_pushvalue(L, index);
  std::size_t len = 0;
  const char* text = lua_tolstring(L, -1, &len);
  std::string out(text, len);
  lua_pop(L, 1);
  return out;
}

std::optional<std::string> KeyText(lua_State* L) { return ValueText(L, -2); }

std::string ReadTextOr(lua_State* L, int index, std::string_view key, std::string_view fallback) {
  FieldOnStack field(L, index, key);
  if (auto text = ValueText(L, -1)) return *std::move(text);
  return std::string(fallback);
}

Result<std::string> ReadRequiredText(lua_State* L, int index, std::string_view key) {
  FieldOnStack field(L, index, key);
  if (auto text = ValueText(L, -1)) return *std::move(text);
  return FieldTypeError(key, "text");
}

std::optional<std::string> ReadOptionalText(lua_State* L, int index, std::string_view key) {
  FieldOnStack field(L, index, key);
  return ValueText(L, -1);
}

Result<double> ReadNumberOr(lua_State* L, int index, std::string_view key, double fallback) {
  FieldOnStack field(L, index, key);
  if (field.Type() == LUA_TNIL) return fallback;
  int is_number = 0;
  const lua_Number value = lua_tonumberx(L, -1, &is_number);
  if (is_number == 0) return FieldTypeError(key, "a number");
  return value;
}

Result<std::int64_t> ReadIntegerOr(lua_State* L, int index, std::string_view key, std::int64_t fallback) {
  auto value = ReadNumberOr(L, index, key, static_cast<double>(fallback));
  if (!value) return Fail(value.error());
  // The cast is only defined inside the range, so test before converting;
  // 2^63 itself is already outside.
  constexpr double kTwoTo63 = 9223372036854775808.0;
  const double truncated = std::trunc(*value);
  if (!(truncated >= -kTwoTo63 && truncated < kTwoTo63)) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(truncated);
}

bool ReadTruth(lua_State* L, int index, std::string_view key) {
  FieldOnStack field(L, index, key);
  return lua_toboolean(L, -1) != 0;
}

bool IsFunctionField(lua_State* L, int index, std::string_view key) {
  FieldOnStack field(L, index, key);
  return field.Type() == LUA_TFUNCTION;
}

bool IsAbsentField(lua_State* L, int index, std::string_view key) {
  FieldOnStack field(L, index, key);
  return field.Type() == LUA_TNIL;
}

Result<FunctionRef> ReadFunctionRef(lua_State* L, int index, std::string_view key) {
  PushField(L, index, key);
  const int type = lua_type(L, -1);
  if (type == LUA_TFUNCTION) return StoreFunctionRef(L);  // pops the function
  lua_pop(L, 1);
  if (type == LUA_TNIL) return FunctionRef{0};
  return FieldTypeError(key, "a function");
}

Status ReadFunctionRefs(lua_State* L, int index, std::initializer_list<FunctionField> fields) {
  for (const FunctionField& field : fields) {
    auto ref = ReadFunctionRef(L, index, field.key);
    if (!ref) return Fail(ref.error());
    *field.ref = *ref;
  }
  return {};
}

std::string NormalizeKeyword(std::string_view text) { return LowerSimple(TrimSpace(text)); }

Status CheckAllowedKeys(lua_State* L, int index, const AllowedKeySet& keys, std::string_view context) {
  return WalkTableKeys(L, index, [&]() -> Status {
    const std::optional<std::string> key = KeyText(L);
    if (!key) return Fail(kDeclUnknownKey, fmt::format("{} has a key that is not text", context));
    if (!keys.Contains(*key)) return Fail(kDeclUnknownKey, fmt::format("unknown key '{}' in {}", *key, context));
    return {};
  });
}

Result<std::string> CheckDefinitionName(std::string_view name, std::string_view kind_word) {
  const std::string_view trimmed = TrimSpace(name);
  if (trimmed.empty()) return Fail(kDeclNameEmpty, fmt::format("the {} name is empty", kind_word));
  // Bytes below 0x80 are the ASCII characters themselves in UTF-8, so a
  // byte test finds every character below U+0020 and U+007F; U+0080 to
  // U+009F are not refused.
  const bool has_control = std::any_of(trimmed.begin(), trimmed.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
  if (trimmed.size() > kMaxDefinitionNameBytes || has_control)
    return Fail(kDeclNameInvalid,
                fmt::format("the {} name must be at most {} bytes long and hold no control characters", kind_word,
                            kMaxDefinitionNameBytes));
  return std::string(trimmed);
}

Result<DeclarationHead> ReadDeclarationHead(lua_State* L, int index, const AllowedKeySet& keys,
                                            std::string_view kind_word) {
  if (auto keys_ok = CheckAllowedKeys(L, index, keys, kind_word); !keys_ok) return Fail(keys_ok.error());
  auto raw_name = ReadRequiredText(L, index, "name");
  if (!raw_name) return Fail(kDeclMissingName, fmt::format("a {} needs a name", kind_word));
  auto name = CheckDefinitionName(*raw_name, kind_word);
  if (!name) return Fail(name.error());
  return DeclarationHead{*std::move(name), ReadTextOr(L, index, "description", "")};
}

}  // namespace tarvo
