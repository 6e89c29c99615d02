// Theme declarations and colour values.
#include "extensions/host/theme_def.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "base/text.h"
#include "extensions/host/api_names.h"
#include "extensions/host/declaration_errors.h"
#include "extensions/host/field_readers.h"

namespace tarvo {
namespace {

// Turns a theme's declaration table on the Lua stack into a ThemeDef, and that into JSON.
// ParseTheme reads the head, then `colors`, `font` and `ui`, and the first failure ends it with no
// ThemeDef returned. The colours of both tables go through ReadColorTable to CheckColorValue, so
// the maps hold normalised values and not the script's own text. Fields are fetched here with
// lua_rawget, so a metatable on the declaration cannot supply them.
constexpr std::array<std::string_view, 12> kThemeColorKeys = {"background", "surface", "surface_alt", "foreground",
                                                              "muted",      "accent",  "selection",   "border",
                                                              "success",    "warning", "danger",      "meter"};

enum class ColorKeys { ThemeColorKeysOnly, Any };

// The colour table on top of the stack (`colors` or `ui`, as `field`
// says) into `out`.
Status ReadColorTable(lua_State* L, std::string_view theme, std::string_view field, ColorKeys keys,
                      std::map<std::string, std::string>& out) {
  // The callback finds the current key and value on top of the stack for each entry. The entries
  // stored before a failing one stay in `out`; ParseTheme then drops the whole definition.
  return WalkTableKeys(L, -1, [&]() -> Status {
    std::optional<std::string> key = KeyText(L);
    std::optional<std::string> value = ValueText(L, -1);
    if (!key || !value)
      return Fail(kDeclColors, fmt::format("theme '{}': the keys and values of '{}' must be text", theme, field));
    // Only `colors` is held to the twelve keys. A `ui` key such as "ToolTip.background" is taken
    // as written, though its value is checked in the same way.
    if (keys == ColorKeys::ThemeColorKeysOnly &&
        std::find(kThemeColorKeys.begin(), kThemeColorKeys.end(), *key) == kThemeColorKeys.end())
      return Fail(kDeclColors, fmt::format("theme '{}': unknown colour key '{}'", theme, *key));
    auto color = CheckColorValue(*value, *key);
    if (!color) return Fail(color.error());
    out[*std::move(key)] = *std::move(color);
    return {};
  });
}

// `index` must be absolute, because the key is pushed before the table is read. Without a `font`
// field the family stays empty and the size 0.
Status ReadFont(lua_State* L, int index, ThemeDef& def) {
  StackRestore restore(L);
  lua_pushliteral(L, "font");
  lua_rawget(L, index);
  if (lua_isnil(L, -1)) return {};
  // The short form `font = "SansSerif"` sets the family alone; the size stays 0 and so is left out
  // of the JSON.
  if (auto family = ValueText(L, -1)) {
    def.fontFamily = *std::move(family);
    return {};
  }
  if (!lua_istable(L, -1)) return Fail(kDeclFont, "'font' must be a text or a table");
  static const AllowedKeySet kFontKeys{"family", "size"};
  if (auto keys = CheckAllowedKeys(L, -1, kFontKeys, api_names::kFontTableWord); !keys) return Fail(keys.error());
  def.fontFamily = ReadTextOr(L, -1, "family", "");
  auto size = ReadIntegerOr(L, -1, "size", 0);
  if (!size) return Fail(size.error());
  // Zero passes and means the same as giving no size.
  if (*size < 0) return Fail(kDeclFont, "the font size must not be negative");
  def.fontSize = *size;
  return {};
}

// Knows lower-case digits only, so the text must be lower-cased first.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::span<const std::string_view> ThemeColorKeys() { return kThemeColorKeys; }

std::span<const ColorName> ColorNames() {
  static const std::array<ColorName, 9> names = {{{"black", "#000000"},
                                                  {"white", "#ffffff"},
                                                  {"red", "#ff0000"},
                                                  {"green", "#008000"},
                                                  {"blue", "#0000ff"},
                                                  {"gray", "#808080"},
                                                  {"grey", "#808080"},
                                                  {"orange", "#ffa500"},
                                                  {"yellow", "#ffff00"}}};
  return names;
}

// `key` serves the error message only. For example " #ABC " becomes "#abc", matches no name, loses
// its "#" and comes back as "#aabbcc".
Result<std::string> CheckColorValue(std::string_view value, std::string_view key) {
  const std::string v = LowerSimple(TrimSpace(value));
  for (const ColorName& name : ColorNames())
    if (v == name.name) return std::string(name.value);
  std::string_view digits = v;
  // One "#" at most is removed: "##fff" leaves "#fff", whose "#" is no hex digit, and fails.
  if (digits.starts_with('#')) digits.remove_prefix(1);
  // This is true for an empty text too, so it is the length tests below that refuse "" and "#".
  const bool hex = std::all_of(digits.begin(), digits.end(), IsHexDigit);
  if (hex && digits.size() == 3)
    return std::string{'#', digits[0], digits[0], digits[1], digits[1], digits[2], digits[2]};
  if (hex && (digits.size() == 6 || digits.size() == 8)) return "#" + std::string(digits);
  return Fail(kDeclColor, fmt::format("'{}' is not a colour: give a colour name or # with 3, 6 or 8 hex digits", key));
}

Json ThemeDef::ToJson() const {
  Json j{{"name", name}, {"description", description}, {"colors", colors}};
  if (!fontFamily.empty()) j["fontFamily"] = fontFamily;
  if (fontSize != 0) j["fontSize"] = fontSize;
  if (!ui.empty()) j["ui"] = ui;
  return j;
}

Result<ThemeDef> ParseTheme(lua_State* L, int index) {
  // Made absolute before anything is pushed; a relative index such as -1 would point at the pushed
  // key instead.
  index = lua_absindex(L, index);
  auto head = ReadDeclarationHead(L, index, ThemeKeys(), api_names::kThemeWord);
  if (!head) return Fail(head.error());
  ThemeDef def;
  def.name = std::move(head->name);
  def.description = std::move(head->description);
  {
    StackRestore restore(L);
    lua_pushliteral(L, "colors");
    lua_rawget(L, index);
    // The table must be there, but none of the twelve keys is required: a theme with only `accent`
    // gets a map of one entry.
    if (lua_isnil(L, -1)) return Fail(kDeclColors, fmt::format("theme '{}' needs colors", def.name));
    if (!lua_istable(L, -1)) return Fail(kDeclColors, fmt::format("theme '{}': 'colors' must be a table", def.name));
    if (auto colors = ReadColorTable(L, def.name, "colors", ColorKeys::ThemeColorKeysOnly, def.colors); !colors)
      return Fail(colors.error());
  }
  if (auto font = ReadFont(L, index, def); !font) return Fail(font.error());
  StackRestore restore(L);
  lua_pushliteral(L, "ui");
  lua_rawget(L, index);
  if (lua_isnil(L, -1)) return def;
  if (!lua_istable(L, -1)) return Fail(kDeclColors, fmt::format("theme '{}': 'ui' must be a table", def.name));
  if (auto ui = ReadColorTable(L, def.name, "ui", ColorKeys::Any, def.ui); !ui) return Fail(ui.error());
  return def;
}

}  // namespace tarvo
