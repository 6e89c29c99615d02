// Vec3: a point or a vector in space, in metres when it places antenna
// geometry, with the few component-wise operations the wire model needs.
//
//   Vec3 mid = a + (b - a) * 0.5;
//   double len = (b - a).Length();
#pragma once

#include <cmath>

namespace tarvo::nec {

struct Vec3 {
  double x = 0;
  double y = 0;
  double z = 0;

  // Euclidean length.
  double Length() const { return std::sqrt(x * x + y * y + z * z); }

  friend Vec3 operator+(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
  friend Vec3 operator-(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
  friend Vec3 operator*(const Vec3& a, double k) { return {a.x * k, a.y * k, a.z * k}; }

  // Component-wise float comparison (so NaN differs from itself, and -0 equals 0).
  bool operator==(const Vec3&) const = default;
};

}  // namespace tarvo::nec
