// The non-template parts of the record codec: scalar decoding and messages.
#include "base/record_codec.h"

#include <fmt/format.h>

#include "base/text.h"

namespace tarvo {

// Checks one JSON scalar against its target type and words the errors that the record codec's
// templates pass up. Each decoder tests the JSON kind, then the range, and writes its output only
// on success, so a failed value leaves the target as it was. As an error climbs back through lists
// and records, the path helpers put one segment at a time in front of its message.
Error JsonKindError(std::string_view want, const Json& got) {
  return Error(kErrJsonDecode, fmt::format("want {}, got {}", want, record_codec_detail::JsonKindName(got)));
}

namespace record_codec_detail {

std::string_view JsonKindName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::string:
      return "text";
    case Json::value_t::array:
      return "list";
    case Json::value_t::object:
      return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    // Binary values land here, so a FloatList node given where text is wanted reads "want text,
    // got unknown value".
    default:
      return "unknown value";
  }
}

Error UnknownKeyError(std::string_view key) {
  // Dumping the key as JSON quotes it and escapes control characters, so any key stays readable in
  // the message.
  return Error(kErrJsonDecode, fmt::format("unknown key {}", DumpJson(Json(key))));
}

// The first character tells whether a path has begun: "want text, got number" becomes "[2]: want
// text, got number", then ".files[2]: want text, got number". A leaf message must therefore not
// start with a dot or bracket.
Error AtPath(Error e, std::string_view segment) {
  // Segments gather from the inside out: ".files" + "[2]" + ".Path: ..."
  if (e.message.starts_with('.') || e.message.starts_with('[')) {
    e.message = std::string(segment) + e.message;
  } else {
    e.message = fmt::format("{}: {}", segment, e.message);
  }
  return e;
}

Error AtKey(Error e, std::string_view key) { return AtPath(std::move(e), fmt::format(".{}", key)); }

Error AtIndex(Error e, std::size_t index) { return AtPath(std::move(e), fmt::format("[{}]", index)); }

bool SameFieldName(std::string_view key, std::string_view field) { return LowerSimple(key) == LowerSimple(field); }

Status DecodeBool(const Json& j, bool& out) {
  if (!j.is_boolean()) return std::unexpected(JsonKindError("bool", j));
  out = j.get<bool>();
  return {};
}

Status DecodeText(const Json& j, std::string& out) {
  if (!j.is_string()) return std::unexpected(JsonKindError("text", j));
  out = j.get<std::string>();
  return {};
}

Status DecodeDouble(const Json& j, double& out) {
  if (!j.is_number()) return std::unexpected(JsonKindError("number", j));
  out = j.get<double>();
  return {};
}

Status DecodeFloat(const Json& j, float& out) {
  if (!j.is_number()) return std::unexpected(JsonKindError("number", j));
  double d = j.get<double>();
  // Numbers up to the midpoint between the largest float and the next
  // power of two round to that float: the shortest text of FLT_MAX,
  // 3.4028235e+38, reads as a double just above it and must come back.
  constexpr double kFloatRoundingLimit = 0x1.ffffffp127;
  // Negated so that NaN, which fails every comparison, is refused too.
  if (!(std::fabs(d) < kFloatRoundingLimit)) {
    return Fail(kErrJsonDecode, fmt::format("number {} is out of range for a 32-bit float", d));
  }
  // Clamping keeps the cast below within float's range.
  if (std::fabs(d) > static_cast<double>(FLT_MAX)) {
    out = d > 0 ? FLT_MAX : -FLT_MAX;
  } else {
    out = static_cast<float>(d);
  }
  return {};
}

Status DecodeSigned(const Json& j, std::int64_t lo, std::int64_t hi, std::int64_t& out) {
  // Tested first because is_number_integer is also true for unsigned values, and one above the
  // int64 maximum would turn negative if read as signed.
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) {
      return Fail(kErrJsonDecode, fmt::format("number {} is out of range [{}, {}]", u, lo, hi));
    }
    out = static_cast<std::int64_t>(u);
    return {};
  }
  if (j.is_number_integer()) {
    auto v = j.get<std::int64_t>();
    if (v < lo || v > hi) return Fail(kErrJsonDecode, fmt::format("number {} is out of range [{}, {}]", v, lo, hi));
    out = v;
    return {};
  }
  if (j.is_number_float()) {
    double d = j.get<double>();
    // A whole number written with a fraction part ("3.0") is still whole.
    if (std::trunc(d) != d) return Fail(kErrJsonDecode, fmt::format("want a whole number, got {}", d));
    // The middle test relies on lo being the type's minimum, so -lo is hi + 1. For 64 bits hi
    // rounds up to 2^63 as a double, and 2^63 itself would pass the last test and overflow the
    // cast.
    if (d < static_cast<double>(lo) || d >= -static_cast<double>(lo) || d > static_cast<double>(hi)) {
      return Fail(kErrJsonDecode, fmt::format("number {} is out of range [{}, {}]", d, lo, hi));
    }
    out = static_cast<std::int64_t>(d);
    return {};
  }
  return std::unexpected(JsonKindError("whole number", j));
}

Status DecodeUnsigned(const Json& j, std::uint64_t hi, std::uint64_t& out) {
  if (j.is_number_unsigned()) {
    auto u = j.get<std::uint64_t>();
    if (u > hi) return Fail(kErrJsonDecode, fmt::format("number {} is out of range [0, {}]", u, hi));
    out = u;
    return {};
  }
  if (j.is_number_integer()) {
    return Fail(kErrJsonDecode, fmt::format("number {} is out of range [0, {}]", j.get<std::int64_t>(), hi));
  }
  if (j.is_number_float()) {
    double d = j.get<double>();
    if (std::trunc(d) != d) return Fail(kErrJsonDecode, fmt::format("want a whole number, got {}", d));
    // The 2^64 bound must come before the cast, which is undefined for larger doubles; hi is then
    // compared exactly, as an integer.
    if (d < 0 || d >= 18446744073709551616.0 || static_cast<std::uint64_t>(d) > hi) {
      return Fail(kErrJsonDecode, fmt::format("number {} is out of range [0, {}]", d, hi));
    }
    out = static_cast<std::uint64_t>(d);
    return {};
  }
  return std::unexpected(JsonKindError("whole number", j));
}

}  // namespace record_codec_detail
}  // namespace tarvo
