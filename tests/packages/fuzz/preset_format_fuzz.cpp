// libFuzzer: any text reads as a preset without a crash, and every map the
// writer accepts (keys passing CheckPresetKey) reads back as written, with
// invalid UTF-8 in values turned into U+FFFD. The first byte chooses the
// input's reading: a preset text, or a map of NUL-separated keys and values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "packages/preset_format.h"

namespace {

std::string Normalised(std::string_view s) {
  std::string out;
  for (tarvo::Utf8Iterator it(s); !it.Done();) {
    const tarvo::DecodedRune r = it.Next();
    tarvo::AppendRune(out, r.valid ? r.rune : tarvo::kReplacementChar);
  }
  return out;
}

tarvo::PresetValues MapOf(std::string_view data) {
  tarvo::PresetValues values;
  std::size_t start = 0;
  std::string key;
  bool have_key = false;
  while (start <= data.size()) {
    const std::size_t nul = data.find('\0', start);
    const std::string_view part = data.substr(start, nul == std::string_view::npos ? data.npos : nul - start);
    start = nul == std::string_view::npos ? data.size() + 1 : nul + 1;
    if (!have_key) {
      key = part;
      have_key = true;
    } else {
      values[key] = part;
      have_key = false;
    }
  }
  return values;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const tarvo::PresetValues source = (data[0] & 1) ? MapOf(input) : tarvo::ReadPresetText(input);
  tarvo::PresetValues accepted, expected;
  for (const auto& [key, value] : source) {
    if (!tarvo::CheckPresetKey(key)) continue;
    accepted[key] = value;
    expected[key] = Normalised(value);
  }
  const std::string written = tarvo::WritePresetText(accepted);
  if (tarvo::ReadPresetText(written) != expected) std::abort();
  if (tarvo::WritePresetText(expected) != written) std::abort();
  return 0;
}
