// Number helpers: finite checks and the shortest decimal text of a float.
//
//   ShortestFloatText(2.8f)  // "2.8", not "2.799999952316284"
//   nlohmann::json j = JsonFloat(2.8f);  // dumps as 2.8
#pragma once

#include <cmath>
#include <string>

namespace tarvo {

inline bool IsFinite(double v) { return std::isfinite(v); }
inline bool IsFinite(float v) { return std::isfinite(v); }

// Range checks that also refuse NaN and the infinities.
inline bool IsFiniteNonNegative(double v) { return std::isfinite(v) && v >= 0; }
inline bool IsFinitePositive(double v) { return std::isfinite(v) && v > 0; }

// Shortest decimal text that reads back to the same 32-bit float
// ("NaN", "+Inf", "-Inf" for the non-finite values).
std::string ShortestFloatText(float v);

// Shortest decimal text that reads back to the same 64-bit float.
std::string ShortestDoubleText(double v);

// The double whose shortest text equals the float's shortest text, so a
// JSON writer of doubles prints the float in its shortest form. Callers
// writing JSON must handle non-finite values themselves (JSON has none).
double JsonFloat(float v);

}  // namespace tarvo
