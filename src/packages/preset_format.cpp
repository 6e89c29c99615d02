// The preset text format.
#include "packages/preset_format.h"

#include <fmt/format.h>

#include <cstdint>
#include <vector>

#include "base/text.h"
#include "base/utf8.h"
#include "packages/package_path.h"

namespace tarvo {
namespace {

// Values use Escape and keys use Keep, because ReadPresetText unescapes values only; an escaped
// space at the end of a key would stay there as literal text.
enum class Edges { Keep, Escape };

// The width is a minimum of four digits, while the reader takes exactly four. That fits because
// only control characters and white space are sent here, and these all lie below U+10000.
void AppendUnicodeEscape(std::string& out, char32_t r) { out += fmt::format("\\u{:04x}", static_cast<uint32_t>(r)); }

void AppendEscaped(std::string& out, std::string_view text, Edges edges) {
  std::vector<DecodedRune> runes;
  for (Utf8Iterator it(text); !it.Done();) runes.push_back(it.Next());
  // The white space at both ends of a value, which the reader would trim.
  std::size_t lead = 0, trail = runes.size();
  if (edges == Edges::Escape) {
    while (lead < runes.size() && runes[lead].valid && IsWhiteSpace(runes[lead].rune)) ++lead;
    while (trail > lead && runes[trail - 1].valid && IsWhiteSpace(runes[trail - 1].rune)) --trail;
  }
  for (std::size_t i = 0; i < runes.size(); ++i) {
    // An invalid byte is written as the replacement character, so such text does not read back the
    // same.
    const char32_t r = runes[i].valid ? runes[i].rune : kReplacementChar;
    switch (r) {
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      default:
        break;
    }
    if (r < 0x20 || r == 0x7F || i < lead || i >= trail) {
      AppendUnicodeEscape(out, r);
      continue;
    }
    AppendRune(out, r);
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string WritePresetText(const PresetValues& values) {
  std::string out;
  for (const auto& [key, value] : values) {  // std::map: ascending byte order
    AppendEscaped(out, key, Edges::Keep);
    out += '=';
    AppendEscaped(out, value, Edges::Escape);
    out += '\n';
  }
  return out;
}

std::string UnescapePresetValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 1 == value.size()) break;  // a lone backslash at the end is dropped
    const char next = value[++i];
    switch (next) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        uint32_t code = 0;
        bool hex = i + 4 < value.size();  // four more characters after the "u"
        for (std::size_t k = 1; hex && k <= 4; ++k) {
          const int d = HexDigit(value[i + k]);
          if (d < 0)
            hex = false;
          else
            code = code * 16 + static_cast<uint32_t>(d);
        }
        if (hex) {
          AppendRune(out, static_cast<char32_t>(code));
          i += 4;
        } else {
          out += 'u';
        }
        break;
      }
      default:
        out += next;
        break;
    }
  }
  return out;
}

PresetValues ReadPresetText(std::string_view text) {
  PresetValues values;
  std::size_t start = 0;
  // A last line without a line feed sets start to size + 1, which ends the loop. Text that ends in
  // a line feed gets one more round with an empty line, which is skipped.
  while (start <= text.size()) {
    const std::size_t lf = text.find('\n', start);
    // A CR before the LF is white space, so the trim takes it too.
    const std::string_view line = TrimSpace(text.substr(start, lf == std::string_view::npos ? text.npos : lf - start));
    start = lf == std::string_view::npos ? text.size() + 1 : lf + 1;
    if (line.empty() || line.front() == '#' || line.front() == '!') continue;
    std::size_t cut = line.find('=');
    // The colon counts only in a line without "=": "a:b=c" has the key "a:b". A line with neither
    // mark becomes a key with an empty value.
    if (cut == std::string_view::npos) cut = line.find(':');
    std::string_view key = line, value;
    if (cut != std::string_view::npos) {
      key = line.substr(0, cut);
      value = line.substr(cut + 1);
    }
    // Trimming comes before unescaping, so white space written as an escape survives. A later line
    // with the same key replaces the earlier value.
    values[std::string(TrimSpace(key))] = UnescapePresetValue(TrimSpace(value));
  }
  return values;
}

// Refuses keys that would not read back from WritePresetText's output. With the value c, the key
// "a=b" would return as "a" with the value "b=c", and the line of "#a" would be skipped. A colon
// is allowed because the writer puts "=" in every line.
Status CheckPresetKey(std::string_view key) {
  auto refuse = [&](std::string_view why) {
    return Fail(kPresetKeyUnreadable, "preset key \"" + std::string(key) + "\" " + std::string(why));
  };
  if (!IsValidUtf8(key)) return refuse("is not valid UTF-8");
  if (key.find('=') != std::string_view::npos) return refuse("holds \"=\"");
  if (!key.empty() && (key.front() == '#' || key.front() == '!')) return refuse("starts with a comment mark");
  if (TrimSpace(key).size() != key.size()) return refuse("has white space at an end");
  if (HasControlByte(key) || key.find('\\') != std::string_view::npos)
    return refuse("holds a control character or a backslash");
  return {};
}

}  // namespace tarvo
