// The wire antenna read from an NEC-2 card deck: straight wires cut into
// equal segments, the feed point, the ground and lumped loads, with a
// canonical text key of the whole geometry. Plain values throughout; only
// the constructors below build them, so a record that exists is valid.
//
//   auto wire = NewNecWire({0, 0, 0}, {0, 0, 10}, 0.001, 21, kPerfectConductor);
//   auto model = NewAntennaModel("deck", {*wire}, wire->Midpoint(), AverageGround(), {});
//   model->geometryKey;   // "AVERAGE|0,0,0>0,0,4024000000000000@...|0,0,4014000000000000"
//
// Lengths are metres, conductivities siemens per metre, frequencies MHz.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "nec/vec3.h"

namespace tarvo::nec {

// Every failure of the wire model and of the deck parser carries this code.
inline constexpr std::string_view kNecInvalid = "nec.invalid";

inline constexpr double kPerfectConductor = std::numeric_limits<double>::infinity();
// The shortest wire a model accepts.
inline constexpr double kMinWireLengthMeters = 1e-6;

struct NecWire {
  Vec3 end1;
  Vec3 end2;
  double radius = 0;
  int64_t segments = 0;
  double conductivity = 0;  // kPerfectConductor until a deck gives a value

  double Length() const { return (end2 - end1).Length(); }
  // Midpoint of segment m, counted from 1.
  Vec3 SegmentMidpoint(int64_t m) const;
  // Midpoint of the whole wire.
  Vec3 Midpoint() const;

  bool operator==(const NecWire&) const = default;
};

// Tests, in order: radius > 0; segments >= 0; conductivity > 0 (+inf
// passes); length >= 1e-6. Returns the five values unchanged.
Result<NecWire> NewNecWire(Vec3 end1, Vec3 end2, double radius, int64_t segments, double conductivity);

class NecGround {
 public:
  NecGround() = default;

  const std::string& Name() const { return name_; }
  double ConductivitySiemensPerMeter() const { return conductivity_; }
  double RelativePermittivity() const { return permittivity_; }
  // False only for free space.
  bool HasGround() const;

  bool operator==(const NecGround&) const = default;

 private:
  friend const NecGround& FreeSpaceGround();
  friend const NecGround& PerfectGround();
  friend const NecGround& AverageGround();
  friend Result<NecGround> NewFiniteGround(double, double);
  NecGround(std::string name, double conductivity, double permittivity)
      : name_(std::move(name)), conductivity_(conductivity), permittivity_(permittivity) {}

  std::string name_;
  double conductivity_ = 0;
  double permittivity_ = 1;
};

// The ground-name of free space (no ground at all).
inline constexpr std::string_view kFreeSpaceGroundName = "FREE_SPACE";

const NecGround& FreeSpaceGround();  // kFreeSpaceGroundName, 0 S/m, 1
const NecGround& PerfectGround();    // "PERFECT", +inf S/m, 1
const NecGround& AverageGround();    // "AVERAGE", 0.005 S/m, 13

// Named "FINITE:<conductivity bits>:<permittivity bits>" (BitsText). Fails
// when the conductivity is NaN, infinite or negative (a perfect ground is
// PerfectGround), then when the permittivity is NaN, infinite or below 1.
Result<NecGround> NewFiniteGround(double conductivity, double permittivity);

struct NecLoad {
  Vec3 position;
  double resistance = 0;
  double reactance = 0;

  bool operator==(const NecLoad&) const = default;
};

struct AntennaModel {
  std::string name;
  std::vector<NecWire> wires;  // at least one, in deck order
  Vec3 feedPoint;
  NecGround ground;
  std::vector<NecLoad> loads;
  std::string geometryKey;  // BuildGeometryKey, set at construction

  // The lowest point of any wire end (z), in metres.
  double MinHeightMeters() const;
  // The same antenna over another ground, its key rebuilt.
  AntennaModel WithGround(const NecGround& other) const;

  bool operator==(const AntennaModel&) const = default;
};

// Copies both lists; fails on an empty wire list.
Result<AntennaModel> NewAntennaModel(std::string name, const std::vector<NecWire>& wires, Vec3 feed_point,
                                     const NecGround& ground, const std::vector<NecLoad>& loads);

// The ground's name; per wire "|x,y,z>x,y,z@radius#segments:conductivity";
// per load "|Z@x,y,z:resistance,reactance"; then "|x,y,z" of the feed
// point. Every float as BitsText; the model's name plays no part.
std::string BuildGeometryKey(const AntennaModel& model);

// A double's IEEE-754 bit pattern in lower-case hex without leading
// zeros: 0 is "0", 1.0 is "3ff0000000000000".
std::string BitsText(double v);

struct NecDeckResult {
  AntennaModel model;
  double frequencyMHz = 0;  // 0 when the deck gives no positive frequency
};

}  // namespace tarvo::nec
