// Media input declarations.
#include "extensions/host/input_spec.h"

#include <fmt/format.h>

#include "base/record_codec.h"
#include "base/text.h"
#include "extensions/host/api_names.h"
#include "extensions/host/control_spec.h"
#include "extensions/host/declaration_errors.h"
#include "extensions/host/field_readers.h"

namespace tarvo {
namespace {

struct KindWord {
  std::string_view word;
  std::string_view kind;
};

constexpr KindWord kInputKindWords[] = {
    {"audio", input_kind::kAudio}, {"sound", input_kind::kAudio}, {api_names::kExtraAudioWord, input_kind::kAudio},
    {"image", input_kind::kImage}, {"photo", input_kind::kImage}, {"picture", input_kind::kImage},
    {"video", input_kind::kVideo}, {"movie", input_kind::kVideo}, {"file", input_kind::kFile},
    {"data", input_kind::kFile},   {"bytes", input_kind::kFile},  {"binary", input_kind::kFile},
};

// The one input of a modulation that says nothing about its inputs.
InputSpec DefaultAudioInput() {
  return InputSpec{std::string(input_kind::kAudio), std::string(input_kind::kAudio), "Audio", "", false, {}};
}

// `input` given as one word.
Result<DeclaredInputs> ParseInputWord(lua_State* L, int index) {
  auto text = ReadOptionalText(L, index, "input");
  if (!text) return Fail(kDeclInputs, "'input' must be a text");
  const std::string word = NormalizeKeyword(*text);
  if (word == "none" || word == api_names::kExtraNoInputWord) return DeclaredInputs{{}, true};
  auto kind = NormalizeInputType(*text);
  if (!kind) return Fail(kind.error());
  return DeclaredInputs{{InputSpec{word, *std::move(kind), DefaultInputLabel(word), "", false, {}}}, false};
}

// The input table on top of the stack, at `position` of `inputs`.
Result<InputSpec> ParseInputTable(lua_State* L, int position) {
  const int t = lua_gettop(L);
  if (auto keys = CheckAllowedKeys(L, t, InputKeys(), fmt::format("input {}", position)); !keys)
    return Fail(keys.error());
  InputDeclaration d;
  d.type = ReadOptionalText(L, t, "type");
  d.id = ReadOptionalText(L, t, "id");
  d.label = ReadOptionalText(L, t, "label");
  d.help = ReadTextOr(L, t, "help", "");
  d.required = ReadTruth(L, t, "required");
  auto accept = ParseAcceptList(L);
  if (!accept) return Fail(accept.error());
  d.accept = *std::move(accept);
  return NormalizeInputSpec(position, d);
}

}  // namespace

Json InputSpec::ToJson() const {
  Json j{{"id", id}, {"type", type}, {"label", label}, {"help", help}, {"required", required}};
  if (!extensions.empty()) j["extensions"] = extensions;
  return j;
}

Result<InputSpec> InputSpec::FromJson(const Json& j) {
  // The JSON shape, for the codec (ToJson leaves out empty extensions).
  struct Shape {
    static auto JsonFields() {
      return std::tuple{std::pair{"id", &Shape::id},
                        std::pair{"type", &Shape::type},
                        std::pair{"label", &Shape::label},
                        std::pair{"help", &Shape::help},
                        std::pair{"required", &Shape::required},
                        std::pair{"extensions", &Shape::extensions}};
    }
    std::string id, type, label, help;
    bool required = false;
    std::vector<std::string> extensions;
  };
  auto shape = DecodeJson<Shape>(j);
  if (!shape) return Fail(shape.error());
  return InputSpec{shape->id, shape->type, shape->label, shape->help, shape->required, shape->extensions};
}

Result<DeclaredInputs> ParseInputs(lua_State* L, int index) {
  index = lua_absindex(L, index);
  const bool input_absent = IsAbsentField(L, index, "input");
  if (IsAbsentField(L, index, "inputs")) {
    if (input_absent) return DeclaredInputs{{DefaultAudioInput()}, false};
    return ParseInputWord(L, index);
  }
  if (!input_absent) return Fail(kDeclInputs, "a modulation takes 'input' or 'inputs', not both");
  StackRestore restore(L);
  lua_pushliteral(L, "inputs");
  lua_rawget(L, index);
  if (!lua_istable(L, -1)) return Fail(kDeclInputs, "'inputs' must be a list of input tables");
  const int list = lua_gettop(L);
  const auto n = static_cast<int>(lua_rawlen(L, list));
  DeclaredInputs out;
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, list, i);
    if (!lua_istable(L, -1)) return Fail(kDeclInputs, fmt::format("input {} is not a table", i));
    auto spec = ParseInputTable(L, i);
    if (!spec) return Fail(spec.error());
    out.inputs.push_back(*std::move(spec));
    lua_pop(L, 1);
  }
  return out;
}

Result<std::string> NormalizeInputType(std::string_view text) {
  const std::string word = NormalizeKeyword(text);
  for (const KindWord& entry : kInputKindWords)
    if (entry.word == word) return std::string(entry.kind);
  return Fail(kDeclInputKind, fmt::format("unknown input kind '{}'", text));
}

std::string DefaultInputLabel(std::string_view text) {
  std::string label(TrimSpace(text));
  if (label.empty()) return "Input";
  if (label[0] >= 'a' && label[0] <= 'z') label[0] = static_cast<char>(label[0] - 'a' + 'A');
  return label;
}

Result<InputSpec> NormalizeInputSpec(int position, const InputDeclaration& d) {
  const std::string type_text = d.type.value_or("file");
  auto kind = NormalizeInputType(type_text);
  if (!kind) return Fail(kind.error());
  InputSpec spec;
  spec.type = *std::move(kind);
  spec.id = d.id ? std::string(TrimSpace(*d.id)) : NormalizeKeyword(type_text);
  if (auto ok = CheckIdentifier(spec.id, fmt::format("input {}", position)); !ok) return Fail(ok.error());
  spec.label = d.label ? *d.label : DefaultInputLabel(type_text);
  spec.help = std::string(TrimSpace(d.help));
  spec.required = d.required;
  spec.extensions = d.accept;
  return spec;
}

Result<std::vector<std::string>> ParseAcceptList(lua_State* L) {
  const int t = lua_gettop(L);
  StackRestore restore(L);
  lua_pushliteral(L, "accept");
  lua_rawget(L, t);
  if (lua_isnil(L, -1)) {
    lua_pop(L, 1);
    lua_pushlstring(L, api_names::kAltAcceptKey.data(), api_names::kAltAcceptKey.size());
    lua_rawget(L, t);
  }
  std::vector<std::string> out;
  if (auto text = ValueText(L, -1)) {
    out.push_back(*std::move(text));
    return out;
  }
  if (!lua_istable(L, -1)) return out;
  const int list = lua_gettop(L);
  const auto n = static_cast<int>(lua_rawlen(L, list));
  for (int i = 1; i <= n; ++i) {
    lua_rawgeti(L, list, i);
    auto text = ValueText(L, -1);
    if (!text) return Fail(kDeclInputs, fmt::format("accepted extension {} must be a text", i));
    out.push_back(*std::move(text));
    lua_pop(L, 1);
  }
  return out;
}

}  // namespace tarvo
