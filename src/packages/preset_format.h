// The preset text format: user presets (presets/<name>.preset) and the
// install record of catalog packages are flat maps of text to text, one
// "key=value" line each.
//
//   std::string text = WritePresetText({{"rf.frequencyHz", "7100000"}});  // "rf.frequencyHz=7100000\n"
//   PresetValues back = ReadPresetText(text);
//
// Writer: keys in byte order, every line ending in one LF. Keys and values
// are escaped alike: LF "\n", CR "\r", TAB "\t", "\" "\\", any other
// character below U+0020 and U+007F "\u%04x", an invalid UTF-8 byte
// written as U+FFFD. White space at either end of a value is written as
// "\u%04x" too, since the reader trims it (a callsign " DL1ABC" keeps its
// space); keys are never unescaped by the reader, so keys that would not
// read back are refused (CheckPresetKey) rather than escaped.
//
// Reader (takes more than the writer writes): split at LF, drop one CR at
// a line's end, trim; skip empty lines and lines starting "#" or "!";
// split at the first "=", else the first ":", else the whole line is a key
// with an empty value; trim both; unescape the value; a later key wins.
// Reading never fails.
//
// Only base is included, so the fuzz target can build it alone.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace tarvo {

using PresetValues = std::map<std::string, std::string>;

std::string WritePresetText(const PresetValues& values);
PresetValues ReadPresetText(std::string_view text);

inline constexpr std::string_view kPresetKeyUnreadable = "library.preset_key";

// Fails (kPresetKeyUnreadable, quoting the key) for a key the reader would
// not give back as written: invalid UTF-8, a character the writer escapes,
// white space at either end, a "=" anywhere, or a "#" or "!" first.
Status CheckPresetKey(std::string_view key);

// The value unescaping of the reader, on its own.
std::string UnescapePresetValue(std::string_view value);

}  // namespace tarvo
