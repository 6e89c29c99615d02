// JSON text with compact float lists: DumpJson and the float-list node.
#include "base/json.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace tarvo {
namespace {

// Shortest float text: the Schubfach method (R. Giulietti, "The Schubfach
// way to render doubles", 2020) for 32-bit floats. Of all decimals inside
// the interval that rounds to the float it picks one with the fewest
// digits, the one nearest the float among those; the layout then follows
// std::to_chars (fixed or exponent form, whichever is shorter, fixed on a
// tie), so the text is the standard library's, made in a third of the time.
namespace shortest {

// 10^e scaled into [2^63, 2^64) and rounded up, for e from -31 to 45:
// floor(10^e * 2^(63 - floor(log2(10^e)))) + 1.
constexpr int kMinPow10 = -31;
constexpr std::uint64_t kPow10[] = {
    0x81CEB32C4B43FCF5, 0xA2425FF75E14FC32, 0xCAD2F7F5359A3B3F, 0xFD87B5F28300CA0E, 0x9E74D1B791E07E49,
    0xC612062576589DDB, 0xF79687AED3EEC552, 0x9ABE14CD44753B53, 0xC16D9A0095928A28, 0xF1C90080BAF72CB2,
    0x971DA05074DA7BEF, 0xBCE5086492111AEB, 0xEC1E4A7DB69561A6, 0x9392EE8E921D5D08, 0xB877AA3236A4B44A,
    0xE69594BEC44DE15C, 0x901D7CF73AB0ACDA, 0xB424DC35095CD810, 0xE12E13424BB40E14, 0x8CBCCC096F5088CC,
    0xAFEBFF0BCB24AAFF, 0xDBE6FECEBDEDD5BF, 0x89705F4136B4A598, 0xABCC77118461CEFD, 0xD6BF94D5E57A42BD,
    0x8637BD05AF6C69B6, 0xA7C5AC471B478424, 0xD1B71758E219652C, 0x83126E978D4FDF3C, 0xA3D70A3D70A3D70B,
    0xCCCCCCCCCCCCCCCD, 0x8000000000000001, 0xA000000000000001, 0xC800000000000001, 0xFA00000000000001,
    0x9C40000000000001, 0xC350000000000001, 0xF424000000000001, 0x9896800000000001, 0xBEBC200000000001,
    0xEE6B280000000001, 0x9502F90000000001, 0xBA43B74000000001, 0xE8D4A51000000001, 0x9184E72A00000001,
    0xB5E620F480000001, 0xE35FA931A0000001, 0x8E1BC9BF04000001, 0xB1A2BC2EC5000001, 0xDE0B6B3A76400001,
    0x8AC7230489E80001, 0xAD78EBC5AC620001, 0xD8D726B7177A8001, 0x878678326EAC9001, 0xA968163F0A57B401,
    0xD3C21BCECCEDA101, 0x84595161401484A1, 0xA56FA5B99019A5C9, 0xCECB8F27F4200F3B, 0x813F3978F8940985,
    0xA18F07D736B90BE6, 0xC9F2C9CD04674EDF, 0xFC6F7C4045812297, 0x9DC5ADA82B70B59E, 0xC5371912364CE306,
    0xF684DF56C3E01BC7, 0x9A130B963A6C115D, 0xC097CE7BC90715B4, 0xF0BDC21ABB48DB21, 0x96769950B50D88F5,
    0xBC143FA4E250EB32, 0xEB194F8E1AE525FE, 0x92EFD1B8D0CF37BF, 0xB7ABC627050305AE, 0xE596B7B0C643C71A,
    0x8F7E32CE7BEA5C70, 0xB35DBF821AE4F38C,
};

// floor(log10(2^e)), floor(log10(3/4 * 2^e)), floor(log2(10^e)); exact
// over the exponents of every float.
constexpr int FloorLog10Pow2(int e) { return (e * 315653) >> 20; }
constexpr int FloorLog10ThreeQuartersPow2(int e) { return (e * 315653 - 131237) >> 20; }
constexpr int FloorLog2Pow10(int e) { return (e * 1741647) >> 19; }

// g * cp / 2^64, rounded to odd.
inline std::uint32_t RoundToOdd(std::uint64_t g, std::uint32_t cp) {
  const std::uint64_t lo = std::uint64_t{cp} * static_cast<std::uint32_t>(g);
  const std::uint64_t hi = std::uint64_t{cp} * (g >> 32) + (lo >> 32);
  const auto y1 = static_cast<std::uint32_t>(hi >> 32);
  const auto y0 = static_cast<std::uint32_t>(hi);
  return y1 | (y0 > 1 ? 1u : 0u);
}

struct Decimal {
  std::uint32_t digits;
  int exponent;  // the value is digits * 10^exponent
};

// A finite, non-zero float's magnitude.
inline Decimal ToDecimal(std::uint32_t bits) {
  const std::uint32_t fraction = bits & 0x7FFFFFu;
  const std::uint32_t biased = (bits >> 23) & 0xFFu;
  std::uint32_t c;
  int q;
  if (biased != 0) {
    c = fraction | 0x800000u;
    q = static_cast<int>(biased) - 150;
  } else {
    c = fraction;
    q = -149;
  }
  const bool even = (c & 1u) == 0;
  // At a power of two the interval below is half as wide as above.
  const bool lower_closer = fraction == 0 && biased > 1;
  const std::uint32_t cb = 4 * c;
  const std::uint32_t cbr = cb + 2;
  const std::uint32_t cbl = lower_closer ? cb - 1 : cb - 2;
  const int k = lower_closer ? FloorLog10ThreeQuartersPow2(q) : FloorLog10Pow2(q);
  const int h = q + FloorLog2Pow10(-k) + 1;  // 1 to 4
  const std::uint64_t g = kPow10[-k - kMinPow10];
  const std::uint32_t vbl = RoundToOdd(g, cbl << h);
  const std::uint32_t vb = RoundToOdd(g, cb << h);
  const std::uint32_t vbr = RoundToOdd(g, cbr << h);
  const std::uint32_t lower = vbl + (even ? 0 : 1);
  const std::uint32_t upper = vbr - (even ? 0 : 1);

  // Both candidates are worked out and one chosen without a branch: on
  // sampled audio which one wins is a coin toss a branch would miss.
  const std::uint32_t s = vb / 4;
  const std::uint32_t sp = s / 10;
  const bool up_inside = lower <= 40 * sp;
  const bool wp_inside = 40 * sp + 40 <= upper;
  // One digit fewer, when exactly one of its two neighbours is inside
  // (s >= 10 always holds but for the smallest subnormals).
  const bool shorter = s >= 10 && up_inside != wp_inside;
  const bool u_inside = lower <= 4 * s;
  const bool w_inside = 4 * s + 4 <= upper;
  const std::uint32_t mid = 4 * s + 2;
  const bool round_up = vb > mid || (vb == mid && (s & 1u) != 0);
  const bool up = u_inside != w_inside ? w_inside : round_up;
  const std::uint32_t full = s + (up ? 1u : 0u);
  const std::uint32_t cut = sp + (wp_inside ? 1u : 0u);
  return {shorter ? cut : full, shorter ? k + 1 : k};
}

constexpr std::uint64_t kPowers[] = {1ull,
                                     10ull,
                                     100ull,
                                     1000ull,
                                     10000ull,
                                     100000ull,
                                     1000000ull,
                                     10000000ull,
                                     100000000ull,
                                     1000000000ull,
                                     10000000000ull,
                                     100000000000ull,
                                     1000000000000ull,
                                     10000000000000ull,
                                     100000000000000ull,
                                     1000000000000000ull};

// Decimal digits of v (below 10^15), from its bit length.
inline int DigitCount(std::uint64_t v) {
  const int bits = 64 - std::countl_zero(v | 1);
  const int guess = (bits * 1233) >> 12;  // floor(log10(2^bits))
  return guess + (v >= kPowers[guess] ? 1 : 0);
}

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// Writes the n digits of v, two at a time.
inline char* WriteDigits(char* out, std::uint64_t v, int n) {
  char* p = out + n;
  while (v >= 100) {
    const auto pair = static_cast<unsigned>(v % 100) * 2;
    v /= 100;
    p -= 2;
    p[0] = kPairs[pair];
    p[1] = kPairs[pair + 1];
  }
  if (v >= 10) {
    p -= 2;
    p[0] = kPairs[v * 2];
    p[1] = kPairs[v * 2 + 1];
  } else {
    *--p = static_cast<char>('0' + v);
  }
  return out + n;
}

}  // namespace shortest

using Serializer = nlohmann::detail::serializer<Json>;

// Everything but containers and float lists is written by nlohmann's own
// serializer (invalid UTF-8 replaced), so the text is exactly its dump().
void Append(std::string& out, Serializer& leaf, const Json& j) {
  switch (j.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : j.items()) {
        if (!first) out += ',';
        first = false;
        leaf.dump(Json(key), false, false, 0);
        out += ':';
        Append(out, leaf, value);
      }
      out += '}';
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const Json& value : j) {
        if (!first) out += ',';
        first = false;
        Append(out, leaf, value);
      }
      out += ']';
      return;
    }
    case Json::value_t::binary:
      if (IsFloatList(j)) {
        const auto& bytes = j.get_binary();
        std::size_t n = bytes.size() / sizeof(float);
        // Room for the longest float text and its comma each.
        std::size_t start = out.size();
        out.resize(start + 2 + n * 17);
        char* p = out.data() + start;
        *p++ = '[';
        for (std::size_t i = 0; i < n; ++i) {
          float v;
          std::memcpy(&v, bytes.data() + i * sizeof(float), sizeof v);
          if (i > 0) *p++ = ',';
          if (std::isfinite(v)) {
            p = WriteShortestFloat(p, v);
          } else {
            std::memcpy(p, "null", 4);
            p += 4;
          }
        }
        *p++ = ']';
        out.resize(static_cast<std::size_t>(p - out.data()));
        return;
      }
      [[fallthrough]];
    default:
      leaf.dump(j, false, false, 0);
      return;
  }
}

// The offset of the first bracket that opens a list or object deeper
// than `limit`; npos when none does. Exact for valid JSON, where brackets
// outside strings are the structure; for other text the parser that
// follows finds the fault.
std::size_t FirstTooDeep(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return i;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return std::string_view::npos;
}

}  // namespace

void AppendJson(std::string& out, const Json& j) {
  Serializer leaf(nlohmann::detail::output_adapter<char, std::string>(out), ' ', Json::error_handler_t::replace);
  Append(out, leaf, j);
}

std::string DumpJson(const Json& j) {
  std::string out;
  AppendJson(out, j);
  return out;
}

Json FloatList(std::span<const float> values) {
  Json::binary_t::container_type bytes(values.size() * sizeof(float));
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return Json::binary(std::move(bytes), kFloatListSubtype);
}

bool IsFloatList(const Json& j) {
  if (!j.is_binary()) return false;
  const auto& b = j.get_binary();
  return b.has_subtype() && b.subtype() == kFloatListSubtype && b.size() % sizeof(float) == 0;
}

std::optional<std::vector<float>> FloatListValues(const Json& j) {
  if (!IsFloatList(j)) return std::nullopt;
  const auto& bytes = j.get_binary();
  std::vector<float> out(bytes.size() / sizeof(float));
  if (!out.empty()) std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

char* WriteShortestFloat(char* out, float v) {
  std::uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  if ((bits & 0x80000000u) != 0) *out++ = '-';
  if ((bits & 0x7FFFFFFFu) == 0) {
    *out++ = '0';
    return out;
  }
  shortest::Decimal d = shortest::ToDecimal(bits);
  while (d.digits % 10 == 0) {
    d.digits /= 10;
    ++d.exponent;
  }
  const int n = shortest::DigitCount(d.digits);
  const int sci_exp = d.exponent + n - 1;
  const int abs_exp = sci_exp < 0 ? -sci_exp : sci_exp;
  const int sci_len = n + (n > 1 ? 1 : 0) + 4;  // "e+" and two exponent digits
  const int fixed_len = d.exponent >= 0 ? n + d.exponent : (n > -d.exponent ? n + 1 : 2 - d.exponent);
  if (fixed_len <= sci_len) {
    if (d.exponent > 0) {
      // Whole numbers of the same length tie on length; the float's own
      // value, when it is one of them, is the nearest (33554448, not
      // 33554450). Fixed form keeps them below 10^14.
      const std::uint32_t biased = (bits >> 23) & 0xFFu;
      if (biased >= 150 && biased < 190) {
        const std::uint64_t exact = std::uint64_t{(bits & 0x7FFFFFu) | 0x800000u} << (biased - 150);
        if (shortest::DigitCount(exact) == n + d.exponent) return shortest::WriteDigits(out, exact, n + d.exponent);
      }
      out = shortest::WriteDigits(out, d.digits, n);
      std::memset(out, '0', static_cast<std::size_t>(d.exponent));
      return out + d.exponent;
    }
    if (d.exponent == 0) return shortest::WriteDigits(out, d.digits, n);
    const int point = n + d.exponent;  // digits before the point
    if (point > 0) {
      char* start = out;
      out = shortest::WriteDigits(out + 1, d.digits, n);
      std::memmove(start, start + 1, static_cast<std::size_t>(point));
      start[point] = '.';
      return out;
    }
    *out++ = '0';
    *out++ = '.';
    for (int i = 0; i < -point; ++i) *out++ = '0';  // mostly none or one
    return shortest::WriteDigits(out, d.digits, n);
  }
  // d.ddde+XX
  char* start = out;
  out = shortest::WriteDigits(out + 1, d.digits, n);
  start[0] = start[1];
  if (n > 1) {
    start[1] = '.';
  } else {
    out = start + 1;
  }
  *out++ = 'e';
  *out++ = sci_exp < 0 ? '-' : '+';
  *out++ = static_cast<char>('0' + abs_exp / 10);
  *out++ = static_cast<char>('0' + abs_exp % 10);
  return out;
}

Result<Json> ParseJson(std::string_view text) {
  if (std::size_t at = FirstTooDeep(text, kMaxJsonNesting); at != std::string_view::npos) {
    return Fail(kErrJsonNesting, fmt::format("JSON nested deeper than {} levels (at byte {})", kMaxJsonNesting, at));
  }
  try {
    return Json::parse(text);
  } catch (const Json::parse_error& e) {
    return Fail(kErrJsonSyntax, fmt::format("not one JSON value (error at byte {})", e.byte));
  } catch (const Json::exception&) {
    // A number past every double (1e400) is refused by a throw of its own.
    return Fail(kErrJsonSyntax, "not one JSON value (a number out of range)");
  }
}

}  // namespace tarvo
