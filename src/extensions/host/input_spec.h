// Media inputs: what a modulation consumes, read from its `input` word or
// its `inputs` list into InputSpec records. Without either it consumes one
// stream of audio; the word "none" declares no input at all.
//
//   input = "none"                                       -> no inputs (JSON null)
//   inputs = {tarvo.inputs.image("picture", {required = true, accept = {"png"}})}
//
//   auto inputs = ParseInputs(L, decl);
//   if (!inputs) return Fail(inputs.error());
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <lua.hpp>

#include "base/error.h"
#include "base/json.h"

namespace tarvo {

// The input kinds (InputSpec::type).
namespace input_kind {
inline constexpr std::string_view kAudio = "AUDIO";
inline constexpr std::string_view kImage = "IMAGE";
inline constexpr std::string_view kVideo = "VIDEO";
inline constexpr std::string_view kFile = "FILE";
}  // namespace input_kind

struct InputSpec {
  std::string id;     // key in the session's input map and in ctx:inputs()
  std::string type;   // an input_kind
  std::string label;  // as written, or DefaultInputLabel of the type
  std::string help;   // trimmed
  bool required = false;
  std::vector<std::string> extensions;  // as written; left out of the JSON when empty

  Json ToJson() const;
  static Result<InputSpec> FromJson(const Json& j);
  bool operator==(const InputSpec&) const = default;
};

// What a modulation declares: `none` is set (and the list empty) for the
// word "none", which the JSON writes as null; an empty `inputs` table gives
// an empty list without it (JSON []).
struct DeclaredInputs {
  std::vector<InputSpec> inputs;
  bool none = false;
};

// Reads `input` or `inputs` of the modulation declaration at `index`.
Result<DeclaredInputs> ParseInputs(lua_State* state, int index);

// The kind a word stands for (trimmed, lower-cased); an unknown word fails
// (kDeclInputKind) quoting the text as written.
Result<std::string> NormalizeInputType(std::string_view text);

// The trimmed text with its first byte in upper case; "Input" when empty.
std::string DefaultInputLabel(std::string_view text);

// The values read from one input table; each optional text is set only
// when the table gave it as text.
struct InputDeclaration {
  std::optional<std::string> id;
  std::optional<std::string> type;
  std::optional<std::string> label;
  std::string help;
  bool required = false;
  std::vector<std::string> accept;
};

// Checks and completes the input at 1-based `position` of its list.
Result<InputSpec> NormalizeInputSpec(int position, const InputDeclaration& declaration);

// The accept list of the input table on top of the stack: `accept`, else
// the alternative accept key; a text gives one element, a list its
// elements (texts or numbers) as written; any other value gives none.
Result<std::vector<std::string>> ParseAcceptList(lua_State* state);

}  // namespace tarvo
