// Theme declarations: a named set of interface colours and an optional
// font, read from the table a package hands to tarvo.theme.
//
//   tarvo.theme{name = "Midnight", colors = {background = "#10161f", accent = "blue"},
//               font = {family = "SansSerif", size = 13}, ui = {["ToolTip.background"] = "#222"}}
//
// Every colour is normalised to "#" and 6 or 8 lower-case hex digits.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include <lua.hpp>

#include "base/error.h"
#include "base/json.h"

namespace tarvo {

struct ThemeDef {
  std::string name;                           // from CheckDefinitionName
  std::string description;                    // as written
  std::map<std::string, std::string> colors;  // ThemeColorKeys only
  std::string fontFamily;                     // as written; left out of the JSON when empty
  std::int64_t fontSize = 0;                  // >= 0, 0 meaning none; left out of the JSON when 0
  std::map<std::string, std::string> ui;      // free keys; left out of the JSON when empty
  // Not serialised.
  std::string packageFolder;  // set by the registration collector

  Json ToJson() const;
  bool operator==(const ThemeDef&) const = default;
};

// Reads the declaration table at `index`; the stack is unchanged.
Result<ThemeDef> ParseTheme(lua_State* state, int index);

// The twelve keys a theme's `colors` may use, in their order.
std::span<const std::string_view> ThemeColorKeys();

struct ColorName {
  std::string_view name;
  std::string_view value;  // normalised
};

// The colour names CheckColorValue accepts, built on first use.
std::span<const ColorName> ColorNames();

// The colour `value` (given under `key`, which the message names) trimmed
// and lower-cased: a ColorNames name, or one optional "#" and 3, 6 or 8
// hex digits (3 are doubled). Anything else fails (kDeclColor).
Result<std::string> CheckColorValue(std::string_view value, std::string_view key);

}  // namespace tarvo
