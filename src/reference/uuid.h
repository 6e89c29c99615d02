// Uuid: the 128-bit identifier of accounts, device sign-ins and game
// sessions, with its 36-character text form and its two 64-bit halves.
//
//   Uuid id = NewUuid();                       // random version 4
//   std::string text = id.String();            // "a0a1a2a3-a4a5-..."
//   auto [hi, lo] = id.Parts();                // big-endian halves
//   auto back = ParseUuid(text);               // hyphens anywhere, any case
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"

namespace tarvo {

class Uuid {
 public:
  Uuid() = default;  // all zero, a valid value
  explicit Uuid(const std::array<uint8_t, 16>& bytes) : bytes_(bytes) {}

  const std::array<uint8_t, 16>& Bytes() const { return bytes_; }

  // Lower-case 8-4-4-4-12 text form.
  std::string String() const;
  // High half (bytes 0..7) and low half (bytes 8..15), each big-endian.
  std::pair<uint64_t, uint64_t> Parts() const;

  std::string MarshalText() const { return String(); }
  // Parses with ParseUuid; on failure the value is left as it was.
  Status UnmarshalText(std::string_view text);

  // The record codec's decoding hook (base/record_codec.h): a JSON text
  // parsed with ParseUuid. It is written by to_json below.
  static Result<Uuid> FromJson(const Json& j);

  bool operator==(const Uuid&) const = default;
  auto operator<=>(const Uuid&) const = default;

 private:
  std::array<uint8_t, 16> bytes_{};
};

inline constexpr std::string_view kUuidLength = "uuid.length";
inline constexpr std::string_view kUuidDigit = "uuid.digit";

// Fresh random version-4 identifier from the OS generator (fatal if the
// generator fails).
Uuid NewUuid();

// Removes every "-", then needs exactly 32 hex digits (either case).
// Nothing else is stripped: blanks, braces or prefixes fail on length.
Result<Uuid> ParseUuid(std::string_view text);

Uuid UuidFromParts(uint64_t high, uint64_t low);

// JSON string in the text form.
void to_json(Json& j, const Uuid& id);

}  // namespace tarvo
