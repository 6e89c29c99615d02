// The transmitter configuration as tagged fields, so either side can add
// fields later: a u8 field count (28 when written), then per field a u8
// tag, an i32 value length and the value bytes. Tags are the field
// numbers of TransmitterConfig (1..28); texts are raw UTF-8.
//
//   WriteTransmitterConfig(w, cfg);
//   auto back = ReadTransmitterConfig(r);   // unknown tags skipped,
//                                           // knobs 14..28 may be absent
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"
#include "base/utf8.h"
#include "protocol/stream_codec.h"
#include "reference/transmitter_config.h"

namespace tarvo {

// Largest value, and largest sum of all values, a reader accepts.
inline constexpr uint32_t kMaxTaggedBytes = 263'168;
// Longest text value (name, mode, source kind), in bytes.
inline constexpr std::size_t kMaxTaggedTextBytes = 64;

inline constexpr std::string_view kConfigValueTooLong = "protocol.config.value_too_long";
inline constexpr std::string_view kConfigTextTooLong = "protocol.config.text_too_long";
inline constexpr std::string_view kConfigTextNotUtf8 = "protocol.config.text_not_utf8";
inline constexpr std::string_view kConfigUnknownValue = "protocol.config.unknown_value";
inline constexpr std::string_view kConfigMissingFields = "protocol.config.missing_fields";

void WriteTaggedString(StreamWriter& w, uint8_t tag, std::string_view text);
void WriteTaggedFloat32(StreamWriter& w, uint8_t tag, float v);
void WriteTaggedInt32(StreamWriter& w, uint8_t tag, int64_t v);  // low 32 bits

// All 28 fields in tag order.
void WriteTransmitterConfig(StreamWriter& w, const TransmitterConfig& cfg);

// Fails on a value or total over 263168 bytes (naming length and tag), a
// text over 64 bytes or not UTF-8, an unknown mode or source kind, or a
// missing field among 1..13. A repeated tag replaces the earlier value;
// knobs left out take the generic preset's defaults. Then the record's
// builder decides; its error keeps its code, prefixed "transmitter
// configuration".
Result<TransmitterConfig> ReadTransmitterConfig(StreamReader& r);

// A text value of an enumerated field: at most 64 bytes, UTF-8, and
// accepted by `parse`; errors name the field (and the value when unknown).
template <typename T, typename Parse>
Result<T> ParseEnumField(std::string_view field, const Bytes& value, Parse parse) {
  if (value.size() > kMaxTaggedTextBytes)
    return Fail(kConfigTextTooLong,
                fmt::format("{} of {} bytes is over the limit of {}", field, value.size(), kMaxTaggedTextBytes));
  std::string_view text(reinterpret_cast<const char*>(value.data()), value.size());
  if (!IsValidUtf8(text)) return Fail(kConfigTextNotUtf8, fmt::format("{} is not valid UTF-8", field));
  auto [parsed, ok] = parse(text);
  if (!ok) return Fail(kConfigUnknownValue, fmt::format("unknown {} \"{}\"", field, text));
  return parsed;
}

}  // namespace tarvo
