// Identifier generation, text form and halves.
#include "reference/uuid.h"

#include <cstddef>
#include <span>

#include "base/random.h"
#include "base/record_codec.h"

namespace tarvo {
namespace {

constexpr char kHex[] = "0123456789abcdef";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Uuid::String() const {
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes_.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes_[i] >> 4]);
    out.push_back(kHex[bytes_[i] & 0x0F]);
  }
  return out;
}

std::pair<uint64_t, uint64_t> Uuid::Parts() const {
  uint64_t hi = 0, lo = 0;
  for (std::size_t i = 0; i < 8; ++i) {
    hi = hi << 8 | bytes_[i];
    lo = lo << 8 | bytes_[i + 8];
  }
  return {hi, lo};
}

Status Uuid::UnmarshalText(std::string_view text) {
  auto parsed = ParseUuid(text);
  if (!parsed) return Fail(std::move(parsed.error()));
  *this = *parsed;
  return {};
}

Uuid NewUuid() {
  std::array<uint8_t, 16> b{};
  SecureRandomBytes(std::as_writable_bytes(std::span(b)));
  b[6] = uint8_t((b[6] & 0x0F) | 0x40);
  b[8] = uint8_t((b[8] & 0x3F) | 0x80);
  return Uuid(b);
}

Result<Uuid> ParseUuid(std::string_view text) {
  std::string digits;
  digits.reserve(32);
  for (char c : text) {
    if (c == '-') continue;
    if (digits.size() == 32) return Fail(kUuidLength, "identifier must have 32 hexadecimal digits");
    digits.push_back(c);
  }
  if (digits.size() != 32) return Fail(kUuidLength, "identifier must have 32 hexadecimal digits");
  std::array<uint8_t, 16> b{};
  for (std::size_t i = 0; i < 16; ++i) {
    int high = HexValue(digits[2 * i]);
    int low = HexValue(digits[2 * i + 1]);
    if (high < 0 || low < 0) return Fail(kUuidDigit, "identifier holds a character that is not a hexadecimal digit");
    b[i] = uint8_t(high << 4 | low);
  }
  return Uuid(b);
}

Uuid UuidFromParts(uint64_t high, uint64_t low) {
  std::array<uint8_t, 16> b{};
  for (std::size_t i = 0; i < 8; ++i) {
    b[7 - i] = uint8_t(high >> (8 * i));
    b[15 - i] = uint8_t(low >> (8 * i));
  }
  return Uuid(b);
}

void to_json(Json& j, const Uuid& id) { j = id.String(); }

Result<Uuid> Uuid::FromJson(const Json& j) {
  if (!j.is_string()) return Fail(JsonKindError("text", j));
  return ParseUuid(j.get_ref<const std::string&>());
}

}  // namespace tarvo
