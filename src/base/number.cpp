// Shortest float text through std::to_chars.
#include "base/number.h"

#include <charconv>
#include <cstdlib>

namespace tarvo {
namespace {

// Turns floats and doubles into their shortest round-trip text, and widens a float to the double
// named by that same decimal text.
template <typename F>
std::string Shortest(F v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, end);
}

}  // namespace

std::string ShortestFloatText(float v) { return Shortest(v); }
std::string ShortestDoubleText(double v) { return Shortest(v); }

double JsonFloat(float v) {
  if (!std::isfinite(v)) return static_cast<double>(v);
  char buf[64];
  // One byte is held back for the terminator strtod needs, since to_chars writes none.
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf - 1, v);
  *end = '\0';
  return std::strtod(buf, nullptr);
}

}  // namespace tarvo
