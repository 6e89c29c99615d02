// Controls: the parameters a modulation, add-on or action lets the user
// change while it runs, read from a declaration's `controls` list into
// checked ControlSpec records, and the id rules shared with media inputs.
//
//   controls = {tarvo.controls.slider("gain", {min = -18, max = 18, unit = "dB"}),
//               {id = "mode", type = "choice", options = {"fast", "slow"}}}
//
//   auto controls = ParseControls(L, decl);   // in declaration order
//   if (!controls) return Fail(controls.error());
//   Json j = (*controls)[0].ToJson();         // what the web interface shows
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <lua.hpp>

#include "base/error.h"
#include "base/json.h"
#include "extensions/host/input_spec.h"

namespace re2 {
class RE2;
}

namespace tarvo {

// The canonical control kinds (ControlSpec::type).
namespace control_kind {
inline constexpr std::string_view kSlider = "SLIDER";
inline constexpr std::string_view kCheckbox = "CHECKBOX";
inline constexpr std::string_view kText = "TEXT";
inline constexpr std::string_view kChoice = "CHOICE";
}  // namespace control_kind

// One of the four control_kind texts.
using ControlKind = std::string;

// Byte limits of a normalised control.
inline constexpr std::size_t kMaxControlLabelBytes = 80;
inline constexpr std::size_t kMaxControlHelpBytes = 300;
inline constexpr std::size_t kMaxControlUnitBytes = 16;
inline constexpr std::size_t kMaxIdentifierBytes = 64;

// A control's initial value. In a normalised ControlSpec exactly one flag
// is set: hasNumber for a slider, hasFlag for a check box, hasText for a
// text or choice. JSON: {"number": ...} whenever hasNumber (0 included),
// "text" only when not empty, "flag" only when true.
struct ControlDefault {
  double number = 0;
  std::string text;
  bool flag = false;
  bool hasNumber = false;
  bool hasText = false;
  bool hasFlag = false;

  Json ToJson() const;
  bool operator==(const ControlDefault&) const = default;
};

// One choice of a CHOICE control; both texts trimmed and not empty.
struct ChoiceOption {
  std::string value;
  std::string label;

  static auto JsonFields() {
    return std::tuple{std::pair{"value", &ChoiceOption::value}, std::pair{"label", &ChoiceOption::label}};
  }
  bool operator==(const ChoiceOption&) const = default;
};

// One declared control after normalisation. For a SLIDER min and max are
// finite, min < max, step finite and >= 0, min <= default <= max; the
// other kinds have min, max, step 0, precision -1 and no unit. A CHOICE
// has options with distinct values and a default equal to one of them.
struct ControlSpec {
  std::string id;               // trimmed, a CheckIdentifier identifier
  ControlKind type;             // control_kind
  std::string label;            // trimmed, the id when none was given
  std::string help;             // trimmed
  std::string unit;             // trimmed; sliders only
  std::int64_t precision = -1;  // decimals asked for, -1 to 8
  double min = 0;
  double max = 0;
  double step = 0;                    // 0: any value
  ControlDefault defaultValue;        // JSON "default"
  std::vector<ChoiceOption> options;  // CHOICE only; left out of the JSON when empty

  Json ToJson() const;
  // Reads back what ToJson writes (the default's flag follows the type).
  static Result<ControlSpec> FromJson(const Json& j);
  bool operator==(const ControlSpec&) const = default;
};

// A control list as the JSON list of its ControlSpec objects.
Json ControlsToJson(const std::vector<ControlSpec>& controls);

// What ParseControl reads from one control table, as written (nothing
// trimmed yet); NormalizeControlSpec checks it.
struct ControlDeclaration {
  std::string id;
  std::string type;
  std::string label;
  std::string help;
  std::string unit;
  std::int64_t precision = 0;
  bool hasPrecision = false;
  double min = 0;
  double max = 0;
  double step = 0;
  bool hasMin = false;
  bool hasMax = false;
  bool hasStep = false;
  ControlDefault defaultValue;  // the flag of the default's Lua type, or none
  std::vector<ChoiceOption> options;
  std::set<std::string> givenKeys;  // every key the table holds
};

// The controls of the declaration table at `index` (its `controls` list,
// entries 1 to the raw length), in order; none when the key is absent.
// The first failure of any entry ends the parse. The stack is unchanged.
Result<std::vector<ControlSpec>> ParseControls(lua_State* state, int index);

// Reads the control table on top of the stack (where it stays).
Result<ControlDeclaration> ParseControl(lua_State* state);

// The `options` of the table on top of the stack: a text gives one option,
// a list gives one per entry (texts, or tables of `value` and `label`);
// absent, or any other type, gives none.
Result<std::vector<ChoiceOption>> ParseChoiceOptions(lua_State* state);

// The kind a type word stands for, trimmed and lower-cased first; an
// unknown word fails (kDeclControlType) quoting the type as written.
Result<ControlKind> NormalizeControlType(std::string_view type);

// Checks and completes the control at 1-based `position` of its list.
Result<ControlSpec> NormalizeControlSpec(int position, const ControlDeclaration& declaration);

// The id must match IdentifierPattern in full and be at most 64 bytes;
// `context` names the item in the message ("control 2", "input 1").
Status CheckIdentifier(std::string_view id, std::string_view context);

// No id may be used twice among one declaration's controls and inputs;
// the message names the id and whether a control or an input had it first.
Status CheckUniqueIds(const std::vector<ControlSpec>& controls, const std::vector<InputSpec>& inputs);

// The compiled identifier rule (api_names::kIdentifierPattern), built on
// first use and only read after.
const re2::RE2& IdentifierPattern();

}  // namespace tarvo
