// The NEC-2 wire model's constructors and its geometry key.
#include "nec/antenna_model.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>

namespace tarvo::nec {

Vec3 NecWire::SegmentMidpoint(int64_t m) const {
  // The half step back lands on a segment's centre: with 21 segments, m = 1 gives the fraction
  // 0.5/21 and m = 11 gives 10.5/21 = 0.5, the wire's midpoint. m is not range-checked, and the
  // division needs at least one segment, which NewNecWire does not demand.
  return end1 + (end2 - end1) * ((static_cast<double>(m) - 0.5) / static_cast<double>(segments));
}

Vec3 NecWire::Midpoint() const { return end1 + (end2 - end1) * 0.5; }

Result<NecWire> NewNecWire(Vec3 end1, Vec3 end2, double radius, int64_t segments, double conductivity) {
  // Written as !(x > 0) so that NaN fails too.
  if (!(radius > 0)) return Fail(kNecInvalid, "wire radius must be greater than 0");
  if (segments < 0) return Fail(kNecInvalid, "wire segment count must not be negative");
  if (!(conductivity > 0)) return Fail(kNecInvalid, "wire conductivity must be greater than 0");
  NecWire wire{end1, end2, radius, segments, conductivity};
  // Negated like the tests above, so a NaN length is refused as well.
  if (!(wire.Length() >= kMinWireLengthMeters)) {
    return Fail(kNecInvalid, "wire is shorter than 0.000001 m");
  }
  return wire;
}

// The name alone decides, not the electrical values: NewFiniteGround(0, 1) has the same numbers as
// free space but still counts as ground.
bool NecGround::HasGround() const { return name_ != kFreeSpaceGroundName; }

const NecGround& FreeSpaceGround() {
  // Built on the first call and kept for the program's life, so the returned reference stays
  // valid.
  static const NecGround g(std::string(kFreeSpaceGroundName), 0, 1);
  return g;
}

const NecGround& PerfectGround() {
  static const NecGround g("PERFECT", kPerfectConductor, 1);
  return g;
}

const NecGround& AverageGround() {
  static const NecGround g("AVERAGE", 0.005, 13);
  return g;
}

Result<NecGround> NewFiniteGround(double conductivity, double permittivity) {
  if (!std::isfinite(conductivity) || conductivity < 0) {
    return Fail(kNecInvalid, "ground conductivity must be finite and not negative");
  }
  if (!std::isfinite(permittivity) || permittivity < 1) {
    return Fail(kNecInvalid, "ground relative permittivity must be finite and at least 1");
  }
  // The exact bits go into the name, and through it into the geometry key, so grounds that differ
  // only in a last digit stay apart.
  return NecGround("FINITE:" + BitsText(conductivity) + ":" + BitsText(permittivity), conductivity, permittivity);
}

std::string BitsText(double v) {
  // 64 bits need at most 16 hex digits, so the conversion always fits and ec needs no test; no
  // terminator is written, hence the end pointer.
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::bit_cast<uint64_t>(v), 16);
  return std::string(buf, end);
}

double AntennaModel::MinHeightMeters() const {
  // Stays +infinity if the wire list is empty.
  double lowest = std::numeric_limits<double>::infinity();
  for (const NecWire& w : wires) lowest = std::min({lowest, w.end1.z, w.end2.z});
  return lowest;
}

AntennaModel AntennaModel::WithGround(const NecGround& other) const {
  AntennaModel copy = *this;
  copy.ground = other;
  // Must follow the ground's assignment, since the key opens with the ground's name.
  copy.geometryKey = BuildGeometryKey(copy);
  return copy;
}

Result<AntennaModel> NewAntennaModel(std::string name, const std::vector<NecWire>& wires, Vec3 feed_point,
                                     const NecGround& ground, const std::vector<NecLoad>& loads) {
  if (wires.empty()) return Fail(kNecInvalid, "antenna model has no wires");
  AntennaModel model{std::move(name), wires, feed_point, ground, loads, {}};
  model.geometryKey = BuildGeometryKey(model);
  return model;
}

namespace {

void AppendPoint(std::string& out, const Vec3& p) {
  out += BitsText(p.x);
  out += ',';
  out += BitsText(p.y);
  out += ',';
  out += BitsText(p.z);
}

}  // namespace

std::string BuildGeometryKey(const AntennaModel& model) {
  std::string key = model.ground.Name();
  // An estimate that only saves reallocations: a wire whose doubles all take 16 digits needs 137
  // characters plus its segment count, and the string then simply grows.
  key.reserve(key.size() + model.wires.size() * 130 + model.loads.size() * 90 + 60);
  // List order counts: the same wires in another order give another key.
  for (const NecWire& w : model.wires) {
    key += '|';
    AppendPoint(key, w.end1);
    key += '>';
    AppendPoint(key, w.end2);
    key += '@';
    key += BitsText(w.radius);
    key += '#';
    key += std::to_string(w.segments);
    key += ':';
    key += BitsText(w.conductivity);
  }
  for (const NecLoad& l : model.loads) {
    // Z is no hex digit, so a load's entry cannot be mistaken for a wire or the feed point.
    key += "|Z@";
    AppendPoint(key, l.position);
    key += ':';
    key += BitsText(l.resistance);
    key += ',';
    key += BitsText(l.reactance);
  }
  key += '|';
  AppendPoint(key, model.feedPoint);
  return key;
}

}  // namespace tarvo::nec
