// Control declarations and the id rules.
#include "extensions/host/control_spec.h"

#include <cmath>
#include <map>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/record_codec.h"
#include "base/text.h"
#include "extensions/host/api_names.h"
#include "extensions/host/declaration_errors.h"
#include "extensions/host/field_readers.h"
#include "extensions/host/input_spec.h"

namespace tarvo {
namespace {

// One spelling a script may write for `type`, with the control_kind text it stands for. Several
// words may share a kind.
struct TypeWord {
  std::string_view word;
  std::string_view kind;
};

// NormalizeControlType compares these with the trimmed, lower-cased type, so the words here must
// be lower case themselves or they never match. The empty word makes a blank `type` a slider, the
// same kind ParseControl picks when the key is absent.
constexpr TypeWord kControlTypeWords[] = {
    {"", control_kind::kSlider},
    {"slider", control_kind::kSlider},
    {"range", control_kind::kSlider},
    {"number", control_kind::kSlider},
    {"toggle", control_kind::kCheckbox},
    {"bool", control_kind::kCheckbox},
    {"boolean", control_kind::kCheckbox},
    {"check", control_kind::kCheckbox},
    {api_names::kExtraCheckboxSpelling, control_kind::kCheckbox},
    {"text", control_kind::kText},
    {"string", control_kind::kText},
    {"choice", control_kind::kChoice},
    {"select", control_kind::kChoice},
    {"combo", control_kind::kChoice},
    {api_names::kExtraChoiceSpelling, control_kind::kChoice},
};

// Keys every kind takes, and what each kind takes besides them.
bool KeyAllowedForKind(std::string_view key, std::string_view kind) {
  // The shared keys are accepted before the kind is looked at. A check box or a text takes nothing
  // else and falls through to the final false, so `min` on a toggle is refused.
  if (key == "id" || key == "type" || key == "label" || key == "help" || key == "default") return true;
  if (kind == control_kind::kSlider)
    return key == "unit" || key == "precision" || key == "min" || key == "max" || key == "step";
  if (kind == control_kind::kChoice) return key == "options";
  return false;
}

std::string Trimmed(std::string_view text) { return std::string(TrimSpace(text)); }

// One option of the list form of `options`, the entry on top of the stack.
Result<ChoiceOption> ReadOptionEntry(lua_State* L, int position) {
  // The exact Lua type is tested, so a number in the list is refused instead of being converted to
  // text.
  const int type = lua_type(L, -1);
  if (type == LUA_TSTRING) {
    std::size_t len = 0;
    const char* text = lua_tolstring(L, -1, &len);
    const std::string value = Trimmed(std::string_view(text, len));
    // A plain text serves as both value and label: " fast " becomes {"fast", "fast"}. A blank text
    // passes here as two empty strings, and ParseChoiceOptions rejects it.
    return ChoiceOption{value, value};
  }
  if (type != LUA_TTABLE) return Fail(kDeclOptions, fmt::format("option {} must be a text or a table", position));
  static const AllowedKeySet kOptionKeys{"value", "label"};
  if (auto keys = CheckAllowedKeys(L, -1, kOptionKeys, fmt::format("option {}", position)); !keys)
    return Fail(keys.error());
  // The reader's own error is replaced, so that the message gives the position of the option in
  // its list.
  auto value = ReadRequiredText(L, -1, "value");
  if (!value) return Fail(kDeclOptions, fmt::format("option {} needs a text value", position));
  // The value stands in only for a label that ReadOptionalText does not deliver. A label of spaces
  // is trimmed to empty and then refused by ParseChoiceOptions.
  const std::string label = ReadOptionalText(L, -1, "label").value_or(*value);
  return ChoiceOption{Trimmed(*value), Trimmed(label)};
}

// The `default` field of the control table at `index`, by its Lua type.
ControlDefault ReadDeclaredDefault(lua_State* L, int index) {
  // Starts with no flag set. It stays that way for nil or a type outside the switch, and the
  // normalisers then supply the kind's own default.
  ControlDefault out;
  StackRestore restore(L);
  lua_pushliteral(L, "default");
  // The raw lookup runs no metamethod. `index` must be absolute, because the key just pushed would
  // shift a relative one.
  lua_rawget(L, index);
  // Switching on the stored type keeps the text "5" a text; lua_tonumber alone would turn it into
  // a number.
  switch (lua_type(L, -1)) {
    case LUA_TNUMBER:
      out.number = lua_tonumber(L, -1);
      out.hasNumber = true;
      break;
    case LUA_TSTRING: {
      std::size_t len = 0;
      const char* text = lua_tolstring(L, -1, &len);
      // Copied with its length, so embedded zero bytes survive and the text outlives the Lua value
      // that leaves the stack on return.
      out.text.assign(text, len);
      out.hasText = true;
      break;
    }
    case LUA_TBOOLEAN:
      out.flag = lua_toboolean(L, -1) != 0;
      out.hasFlag = true;
      break;
    default:
      break;
  }
  return out;
}

// Fills the numeric fields of a slider, working from the given flags so that a written 0 differs
// from a missing key. Without any numbers the range is 0 to 1 and any step is allowed.
Status NormalizeSlider(const ControlDeclaration& d, ControlSpec& spec) {
  spec.min = d.hasMin ? d.min : 0;
  spec.max = d.hasMax ? d.max : 1;
  spec.step = d.hasStep ? d.step : 0;
  // A default that is not a number counts as none and the slider starts at its minimum: {min =
  // -18, max = 18} starts at -18.
  const double value = d.defaultValue.hasNumber ? d.defaultValue.number : spec.min;
  // The finite tests are needed beside the comparison, since NaN makes `min >= max` false and
  // would pass. The defaults take part too: {min = 2} alone meets the default max of 1 and fails.
  if (!std::isfinite(spec.min) || !std::isfinite(spec.max) || spec.min >= spec.max)
    return Fail(kDeclSlider, fmt::format("control '{}': min and max must be finite with min below max", spec.id));
  if (!std::isfinite(spec.step) || spec.step < 0)
    return Fail(kDeclSlider, fmt::format("control '{}': step must be finite and not negative", spec.id));
  if (!std::isfinite(value) || value < spec.min || value > spec.max)
    return Fail(kDeclSlider, fmt::format("control '{}': the default must lie between min and max", spec.id));
  spec.unit = Trimmed(d.unit);
  if (spec.unit.size() > kMaxControlUnitBytes)
    return Fail(kDeclTooLong,
                fmt::format("control '{}': the unit is longer than {} bytes", spec.id, kMaxControlUnitBytes));
  spec.defaultValue.number = value;
  spec.defaultValue.hasNumber = true;
  return {};
}

// Needs at least one option, distinct option values and a default among them. Labels are not
// compared, so two options may show the same label.
Status NormalizeChoice(const ControlDeclaration& d, ControlSpec& spec) {
  if (d.options.empty()) return Fail(kDeclOptions, fmt::format("control '{}': a choice needs options", spec.id));
  // Holds views into the strings of d.options, which stay unchanged for the whole call.
  std::set<std::string_view> seen;
  for (const ChoiceOption& option : d.options) {
    // Values were trimmed when parsed, so "fast" and " fast " collide here, while "Fast" and
    // "fast" are different values.
    if (!seen.insert(option.value).second)
      return Fail(kDeclDuplicateOption,
                  fmt::format("control '{}': the option value '{}' is given twice", spec.id, option.value));
  }
  // Without a text default the first option is chosen, which is why the empty list has to be
  // refused above.
  const std::string& value = d.defaultValue.hasText ? d.defaultValue.text : d.options.front().value;
  if (!seen.contains(value))
    return Fail(kDeclChoiceDefault, fmt::format("control '{}': the default is not one of the option values", spec.id));
  spec.defaultValue.text = value;
  spec.defaultValue.hasText = true;
  spec.options = d.options;
  return {};
}

}  // namespace

Json ControlDefault::ToJson() const {
  // Starting from an object makes a check box that is off, or an empty text, come out as {} and
  // not as null.
  Json j = Json::object();
  if (hasNumber) j["number"] = number;
  if (!text.empty()) j["text"] = text;
  if (flag) j["flag"] = true;
  return j;
}

Json ControlSpec::ToJson() const {
  // The numeric fields are written for all kinds, so a check box carries min, max and step 0 and
  // precision -1.
  Json j{{"id", id},       {"type", type},
         {"label", label}, {"help", help},
         {"unit", unit},   {"precision", precision},
         {"min", min},     {"max", max},
         {"step", step},   {"default", defaultValue.ToJson()}};
  if (!options.empty()) {
    j["options"] = EncodeJson(options);
  }
  return j;
}

Json ControlsToJson(const std::vector<ControlSpec>& controls) {
  // Created as an array so that an empty control list gives [] and not null.
  Json list = Json::array();
  for (const ControlSpec& control : controls) list.push_back(control.ToJson());
  return list;
}

// Decodes into local shapes first, because the has-flags of the default are not part of the JSON
// and must be worked out from the type. The range and option rules of NormalizeControlSpec are not
// applied again.
Result<ControlSpec> ControlSpec::FromJson(const Json& j) {
  // The JSON shape, for the codec; the default's flag follows the type.
  struct DefaultShape {
    double number = 0;
    std::string text;
    bool flag = false;
    static auto JsonFields() {
      return std::tuple{std::pair{"number", &DefaultShape::number}, std::pair{"text", &DefaultShape::text},
                        std::pair{"flag", &DefaultShape::flag}};
    }
  };
  struct Shape {
    static auto JsonFields() {
      return std::tuple{std::pair{"id", &Shape::id},          std::pair{"type", &Shape::type},
                        std::pair{"label", &Shape::label},    std::pair{"help", &Shape::help},
                        std::pair{"unit", &Shape::unit},      std::pair{"precision", &Shape::precision},
                        std::pair{"min", &Shape::min},        std::pair{"max", &Shape::max},
                        std::pair{"step", &Shape::step},      std::pair{"default", &Shape::defaults},
                        std::pair{"options", &Shape::options}};
    }
    std::string id, type, label, help, unit;
    std::int64_t precision = 0;
    double min = 0, max = 0, step = 0;
    DefaultShape defaults;
    std::vector<ChoiceOption> options;
  };
  auto shape = DecodeJson<Shape>(j);
  if (!shape) return Fail(shape.error());
  ControlSpec spec;
  spec.id = std::move(shape->id);
  spec.type = std::move(shape->type);
  spec.label = std::move(shape->label);
  spec.help = std::move(shape->help);
  spec.unit = std::move(shape->unit);
  spec.precision = shape->precision;
  spec.min = shape->min;
  spec.max = shape->max;
  spec.step = shape->step;
  spec.options = std::move(shape->options);
  ControlDefault& d = spec.defaultValue;
  d.number = shape->defaults.number;
  d.text = shape->defaults.text;
  d.flag = shape->defaults.flag;
  // The JSON cannot tell an unchecked box from an empty text, as both are written as {}. Taking
  // the flag from the type sets exactly one, so a spec compares equal after a round trip.
  d.hasNumber = spec.type == control_kind::kSlider;
  d.hasFlag = spec.type == control_kind::kCheckbox;
  d.hasText = !d.hasNumber && !d.hasFlag;
  return spec;
}

Result<std::vector<ControlSpec>> ParseControls(lua_State* L, int index) {
  // Made absolute before anything is pushed, otherwise a relative index would point at another
  // slot in the lookup below.
  index = lua_absindex(L, index);
  StackRestore restore(L);
  lua_pushliteral(L, "controls");
  lua_rawget(L, index);
  std::vector<ControlSpec> out;
  if (lua_isnil(L, -1)) return out;
  if (!lua_istable(L, -1)) return Fail(kDeclControls, "'controls' must be a list of control tables");
  const int list = lua_gettop(L);
  // Only entries 1 to the raw length are visited. A table with named keys alone, such as {gain =
  // {...}}, has length 0 and gives no controls.
  const auto n = static_cast<int>(lua_rawlen(L, list));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, list, i);
    if (!lua_istable(L, -1)) return Fail(kDeclControls, fmt::format("control {} is not a table", i));
    // ParseControl takes its table from the top of the stack, so the entry must still be there,
    // and it is popped only after it has been normalised.
    auto declaration = ParseControl(L);
    if (!declaration) return Fail(declaration.error());
    auto spec = NormalizeControlSpec(i, *declaration);
    if (!spec) return Fail(spec.error());
    out.push_back(*std::move(spec));
    lua_pop(L, 1);
  }
  return out;
}

Result<ControlDeclaration> ParseControl(lua_State* L) {
  const int t = lua_gettop(L);
  // This first check uses one key set for all kinds. Whether a key fits the control's own kind is
  // decided in NormalizeControlSpec, once the type word is resolved.
  if (auto keys = CheckAllowedKeys(L, t, ControlKeys(), "control"); !keys) return Fail(keys.error());
  ControlDeclaration d;
  auto collected = WalkTableKeys(L, t, [&]() -> Status {
    // The names are kept because the fields below hold fallbacks: an empty `unit` in the
    // declaration does not show whether the script wrote one.
    d.givenKeys.insert(KeyText(L).value_or(""));
    return {};
  });
  if (!collected) return Fail(collected.error());
  // Read before the other fields since the label falls back to it.
  auto id = ReadRequiredText(L, t, "id");
  if (!id) return Fail(kDeclMissingId, "a control needs an id");
  d.id = *std::move(id);
  d.type = ReadTextOr(L, t, "type", "slider");
  d.label = ReadTextOr(L, t, "label", d.id);
  d.help = ReadTextOr(L, t, "help", "");
  d.unit = ReadTextOr(L, t, "unit", "");
  if (!IsAbsentField(L, t, "precision")) {
    auto precision = ReadIntegerOr(L, t, "precision", 0);
    if (!precision) return Fail(precision.error());
    d.precision = *precision;
    // Records that the key was given, so that precision 0 is kept apart from no precision, which
    // later becomes -1.
    d.hasPrecision = true;
  }
  // Ties a key to the two members of `d` it fills. The members are references, so copying a
  // NumberField in the loop still writes into `d`.
  struct NumberField {
    std::string_view key;
    double& value;
    bool& given;
  };
  for (NumberField field : {NumberField{"min", d.min, d.hasMin}, NumberField{"max", d.max, d.hasMax},
                            NumberField{"step", d.step, d.hasStep}}) {
    if (IsAbsentField(L, t, field.key)) continue;
    auto value = ReadNumberOr(L, t, field.key, 0);
    if (!value) return Fail(value.error());
    field.value = *value;
    field.given = true;
  }
  d.defaultValue = ReadDeclaredDefault(L, t);
  // Works on the top of the stack, so the readers above must have left the control table there.
  auto options = ParseChoiceOptions(L);
  if (!options) return Fail(options.error());
  d.options = *std::move(options);
  return d;
}

Result<std::vector<ChoiceOption>> ParseChoiceOptions(lua_State* L) {
  const int t = lua_gettop(L);
  StackRestore restore(L);
  lua_pushliteral(L, "options");
  lua_rawget(L, t);
  std::vector<ChoiceOption> out;
  // A single text is the short form: options = "fast" gives one option with that value and label.
  if (auto text = ValueText(L, -1)) {
    const std::string value = Trimmed(*text);
    if (value.empty()) return Fail(kDeclOptions, "the option text is empty");
    out.push_back(ChoiceOption{value, value});
    return out;
  }
  // Other types give an empty list without an error here. For a choice, NormalizeChoice then
  // reports that options are needed.
  if (!lua_istable(L, -1)) return out;
  const int list = lua_gettop(L);
  const auto n = static_cast<int>(lua_rawlen(L, list));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, list, i);
    auto option = ReadOptionEntry(L, i);
    if (!option) return Fail(option.error());
    // Covers both entry forms, after trimming, so the options handed on have neither an empty
    // value nor an empty label.
    if (option->value.empty() || option->label.empty())
      return Fail(kDeclOptions, "an option needs a value and a label");
    out.push_back(*std::move(option));
    lua_pop(L, 1);
  }
  return out;
}

Result<ControlKind> NormalizeControlType(std::string_view type) {
  const std::string word = NormalizeKeyword(type);
  // " Range " is reduced to "range" and yields SLIDER. The message below quotes the word as the
  // script wrote it.
  for (const TypeWord& entry : kControlTypeWords)
    if (entry.word == word) return ControlKind(entry.kind);
  return Fail(kDeclControlType, fmt::format("unknown control type '{}'", type));
}

// Settles the id first, because later messages quote it, then the kind, because the key check and
// the default depend on it. The first failed rule ends the work, and nothing of the partly filled
// spec is returned.
Result<ControlSpec> NormalizeControlSpec(int position, const ControlDeclaration& d) {
  ControlSpec spec;
  spec.id = Trimmed(d.id);
  if (spec.id.empty()) return Fail(kDeclIdentifier, fmt::format("control {} has an empty id", position));
  if (auto ok = CheckIdentifier(spec.id, fmt::format("control {}", position)); !ok) return Fail(ok.error());
  auto kind = NormalizeControlType(d.type);
  if (!kind) return Fail(kind.error().Wrap(fmt::format("control '{}'", spec.id)));
  spec.type = *std::move(kind);
  spec.label = Trimmed(d.label);
  // Catches a label of spaces only; a missing label has already become the id in ParseControl.
  if (spec.label.empty()) spec.label = spec.id;
  if (spec.label.size() > kMaxControlLabelBytes)
    return Fail(kDeclTooLong,
                fmt::format("control '{}': the label is longer than {} bytes", spec.id, kMaxControlLabelBytes));
  // Since other kinds are refused here for having `min`, `unit` or `precision`, their spec fields
  // can keep the initial values. The keys come from a sorted set, so with several wrong keys the
  // alphabetically first is reported.
  for (const std::string& key : d.givenKeys) {
    if (!KeyAllowedForKind(key, spec.type))
      return Fail(kDeclKeyForKind, fmt::format("control '{}': the key '{}' is not allowed for a {}", spec.id, key,
                                               AsciiLower(spec.type)));
  }
  spec.help = Trimmed(d.help);
  spec.precision = d.hasPrecision ? d.precision : -1;
  // Bounds are inclusive: 0 and 8 pass, 9 fails, and a written -1 means the same as no precision.
  if (spec.precision < -1 || spec.precision > 8)
    return Fail(kDeclPrecision, fmt::format("control '{}': precision must be -1 to 8", spec.id));
  if (spec.type == control_kind::kSlider) {
    if (auto ok = NormalizeSlider(d, spec); !ok) return Fail(ok.error());
  } else if (spec.type == control_kind::kCheckbox) {
    // Only a boolean true switches the box on; a default of another type, such as the number 1,
    // leaves it off.
    spec.defaultValue.flag = d.defaultValue.hasFlag && d.defaultValue.flag;
    spec.defaultValue.hasFlag = true;
  } else if (spec.type == control_kind::kText) {
    // Kept exactly as written, including spaces at either end, unlike the label and help.
    if (d.defaultValue.hasText) spec.defaultValue.text = d.defaultValue.text;
    spec.defaultValue.hasText = true;
  } else {
    // This branch relies on kControlTypeWords yielding just four kinds; a fifth one would be
    // treated as a choice.
    if (auto ok = NormalizeChoice(d, spec); !ok) return Fail(ok.error());
  }
  if (spec.help.size() > kMaxControlHelpBytes)
    return Fail(kDeclTooLong,
                fmt::format("control '{}': the help text is longer than {} bytes", spec.id, kMaxControlHelpBytes));
  return spec;
}

const re2::RE2& IdentifierPattern() {
  // The local static is compiled once and its initialisation is thread-safe. Matching does not
  // change a const RE2, so callers can share the reference.
  static const re2::RE2 pattern(api_names::kIdentifierPattern);
  return pattern;
}

Status CheckIdentifier(std::string_view id, std::string_view context) {
  // FullMatch covers the whole id, so one valid part is not enough: "gain 2" fails at the space.
  if (!re2::RE2::FullMatch(id, IdentifierPattern()))
    return Fail(
        kDeclIdentifier,
        fmt::format("{}: the id '{}' must be a letter or '_' followed by letters, digits and '_'", context, id));
  if (id.size() > kMaxIdentifierBytes)
    return Fail(kDeclIdentifier, fmt::format("{}: the id is longer than {} bytes", context, kMaxIdentifierBytes));
  return {};
}

Status CheckUniqueIds(const std::vector<ControlSpec>& controls, const std::vector<InputSpec>& inputs) {
  // Maps an id to the word for its first user. The views point into the two argument lists, which
  // outlive the map.
  std::map<std::string_view, std::string_view> first_use;
  auto add = [&](std::string_view id, std::string_view word) -> Status {
    // emplace leaves an existing entry alone, so `it->second` still names the first user. Ids are
    // compared exactly: "gain" and "Gain" can stand together.
    auto [it, fresh] = first_use.emplace(id, word);
    if (!fresh) return Fail(kDeclDuplicateId, fmt::format("the id '{}' is used twice (first by a {})", id, it->second));
    return {};
  };
  // Controls go in first, so an id shared by a control and an input is reported as first used by a
  // control.
  for (const ControlSpec& control : controls)
    if (auto ok = add(control.id, "control"); !ok) return ok;
  for (const InputSpec& input : inputs)
    if (auto ok = add(input.id, "input"); !ok) return ok;
  return {};
}

}  // namespace tarvo
