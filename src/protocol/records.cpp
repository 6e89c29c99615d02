// Shared record codecs.
#include "protocol/records.h"

#include <fmt/format.h>

#include "base/utf8.h"
#include "protocol/wire_util.h"

namespace tarvo {

void WriteGeoLocation(StreamWriter& w, const GeoLocation& loc) {
  w.WriteFloat64(loc.LatDeg);
  w.WriteFloat64(loc.LonDeg);
  w.WriteFloat64(loc.AltMeters);
}

Result<GeoLocation> ReadGeoLocation(StreamReader& r) {
  TARVO_READ(lat, r.ReadFloat64());
  TARVO_READ(lon, r.ReadFloat64());
  TARVO_READ(alt, r.ReadFloat64());
  auto loc = ValidateGeoLocation(lat, lon, alt);
  if (!loc) return Fail(std::move(loc.error()).Wrap("location"));
  return *loc;
}

void WriteAntennaSpec(StreamWriter& w, const AntennaSpec& a) {
  w.WriteUTF(a.Type.Text());
  w.WriteFloat32(a.HeightMeters);
  w.WriteFloat32(a.AzimuthDeg);
  w.WriteFloat32(a.FeedlineLossDb);
  w.WriteFloat32(a.WireLengthMeters);
  WriteCount(w, a.NecDeck.size());
  w.WriteRaw(a.NecDeck);
}

Result<AntennaSpec> ReadAntennaSpec(StreamReader& r) {
  TARVO_READ(kind, r.ReadUTF());
  if (!FindAntennaTypeInfo(kind)) return Fail(kUnknownAntennaKind, fmt::format("unknown antenna kind \"{}\"", kind));
  TARVO_READ(height, r.ReadFloat32());
  TARVO_READ(azimuth, r.ReadFloat32());
  TARVO_READ(loss, r.ReadFloat32());
  TARVO_READ(wire, r.ReadFloat32());
  TARVO_READ(deck_len, r.ReadInt32());
  if (uint32_t(deck_len) > kMaxNecDeckBytes)
    return Fail(kDeckTooLong,
                fmt::format("antenna deck of {} bytes is over the limit of {}", deck_len, kMaxNecDeckBytes));
  TARVO_READ(deck, ReadBytesGrowing(r, uint32_t(deck_len)));
  std::string text(deck.begin(), deck.end());
  if (!IsValidUtf8(text)) return Fail(kDeckNotUtf8, "antenna deck is not valid UTF-8");
  return ValidateAntennaSpec(AntennaType(kind), height, azimuth, loss, wire, std::move(text));
}

void WriteStationRecord(StreamWriter& w, const StationRecord& s) {
  w.WriteUTF(s.Name);
  WriteGeoLocation(w, s.Location);
  WriteAntennaSpec(w, s.Antenna);
  w.WriteFloat32(s.ValueA);
  w.WriteFloat32(s.ValueB);
  w.WriteFloat32(s.ValueC);
  w.WriteInt32(WireInt32(s.CountA));
  w.WriteInt32(WireInt32(s.CountB));
  w.WriteUTF(s.Text);
}

Result<StationRecord> ReadStationRecord(StreamReader& r) {
  TARVO_READ(name, r.ReadUTF());
  TARVO_READ(loc, ReadGeoLocation(r));
  TARVO_READ(antenna, ReadAntennaSpec(r));
  TARVO_READ(a, r.ReadFloat32());
  TARVO_READ(b, r.ReadFloat32());
  TARVO_READ(c, r.ReadFloat32());
  TARVO_READ(count_a, r.ReadInt32());
  TARVO_READ(count_b, r.ReadInt32());
  TARVO_READ(text, r.ReadUTF());
  auto rec = ValidateStationRecord(name, loc, antenna, a, b, c, count_a, count_b, std::move(text));
  if (!rec) return Fail(std::move(rec.error()).Wrap("station"));
  return std::move(*rec);
}

void WriteComponentFormat(StreamWriter& w, const ComponentFormat& f) {
  w.WriteInt32(WireInt32(f.FirstCount));
  w.WriteFloat32(f.Scale);
  w.WriteInt32(WireInt32(f.SecondCount));
  w.WriteUint8(uint8_t(f.Encoding));
}

Result<ComponentFormat> ReadComponentFormat(StreamReader& r) {
  TARVO_READ(first, r.ReadInt32());
  TARVO_READ(scale, r.ReadFloat32());
  TARVO_READ(second, r.ReadInt32());
  TARVO_READ(encoding, r.ReadUint8());
  auto f = ValidateComponentFormat(first, scale, second, encoding);
  if (!f) return Fail(std::move(f.error()).Wrap("component format"));
  return *f;
}

namespace {
constexpr float SessionTelemetry::*kTelemetryFloats[] = {
    &SessionTelemetry::ForwardPowerWatts,
    &SessionTelemetry::ReflectedPowerWatts,
    &SessionTelemetry::VSWR,
    &SessionTelemetry::AlcDb,
    &SessionTelemetry::FinalsTemperatureC,
    &SessionTelemetry::BufferSeconds,
    &SessionTelemetry::ValueA,
    &SessionTelemetry::ValueB,
    &SessionTelemetry::ValueC,
    &SessionTelemetry::ValueD,
    &SessionTelemetry::ValueE,
    &SessionTelemetry::ValueF,
    &SessionTelemetry::ValueG,
    &SessionTelemetry::ValueH,
    &SessionTelemetry::ValueI,
    &SessionTelemetry::ValueJ,
};
static_assert(std::size(kTelemetryFloats) == 16);
}  // namespace

void WriteTelemetry(StreamWriter& w, const SessionTelemetry& t) {
  w.WriteInt64(t.CounterA);
  w.WriteInt64(t.CounterB);
  for (auto field : kTelemetryFloats) w.WriteFloat32(t.*field);
  w.WriteBool(t.FlagA);
}

Result<SessionTelemetry> ReadTelemetry(StreamReader& r) {
  SessionTelemetry t;
  TARVO_READ(a, r.ReadInt64());
  TARVO_READ(b, r.ReadInt64());
  t.CounterA = a;
  t.CounterB = b;
  for (auto field : kTelemetryFloats) {
    TARVO_READ(v, r.ReadFloat32());
    t.*field = v;
  }
  TARVO_READ(flag, r.ReadBool());
  t.FlagA = flag;
  return t;
}

}  // namespace tarvo
