// World downlink message bodies.
#include "protocol/world_downlink.h"

#include <cmath>

#include "base/utf8.h"
#include "protocol/hello.h"
#include "protocol/records.h"
#include "protocol/wire_util.h"

namespace tarvo {
namespace {

// The first `limit` code points of `s` (an invalid byte counts as one).
std::string FirstRunes(std::string s, std::size_t limit) {
  // The iterator counts code points while Offset is a byte position, so the cut never lands inside
  // a multi-byte character: with limit 2, "aéb" is cut at byte 3, leaving "aé". The offset has to
  // be taken before the resize, since the iterator walks the string's own bytes.
  Utf8Iterator it(s);
  for (std::size_t i = 0; i < limit && !it.Done(); ++i) it.Next();
  s.resize(it.Offset());
  return s;
}

}  // namespace

void DownlinkKind1Msg::Write(StreamWriter& w) const { WriteComponentFormat(w, format); }

Result<DownlinkKind1Msg> DownlinkKind1Msg::Read(StreamReader& r) {
  TARVO_READ(f, ReadComponentFormat(r));
  return DownlinkKind1Msg{f};
}

void DownlinkKind2Msg::Write(StreamWriter& w) const {
  WriteCount(w, data.size());
  w.WriteRaw(data);
}

Result<DownlinkKind2Msg> DownlinkKind2Msg::Read(StreamReader& r) {
  TARVO_READ(n, ReadCount(r, kMaxBlobBytes, "byte block"));
  // Memory follows the bytes that arrive, in steps of 64 KiB: a count of 150000 is read as 65536,
  // 65536 and 18928 bytes, so a stream that ends early has cost at most one step beyond what it
  // delivered.
  TARVO_READ(data, ReadBytesGrowing(r, n));
  return DownlinkKind2Msg{std::move(data)};
}

// The record has neither tags nor a length of its own, so the order of these calls is the format.
// Read must make the matching calls in the same order, or each later field and each later row of a
// list is misread.
void StationInfo::Write(StreamWriter& w) const {
  w.WriteUTF(StationUUID);
  w.WriteUTF(Callsign);
  w.WriteBool(Transmitter);
  w.WriteFloat32(FrequencyHz);
  w.WriteUTF(Modulation);
  w.WriteFloat32(PowerWatts);
  w.WriteFloat64(LatDeg);
  w.WriteFloat64(LonDeg);
  w.WriteUTF(ExtraText);
  w.WriteFloat32(ExtraValue);
}

Result<StationInfo> StationInfo::Read(StreamReader& r) {
  StationInfo s;
  TARVO_READ(uuid, r.ReadUTF());
  TARVO_READ(call, r.ReadUTF());
  TARVO_READ(tx, r.ReadBool());
  TARVO_READ(freq, r.ReadFloat32());
  TARVO_READ(mod, r.ReadUTF());
  TARVO_READ(power, r.ReadFloat32());
  TARVO_READ(lat, r.ReadFloat64());
  TARVO_READ(lon, r.ReadFloat64());
  TARVO_READ(extra, r.ReadUTF());
  TARVO_READ(value, r.ReadFloat32());
  // The values are matched to members by position. Several neighbours share a type (uuid and call,
  // lat and lon), so reordering the struct's members would still compile and silently swap them.
  return StationInfo{
      std::move(uuid), std::move(call), tx, freq, std::move(mod), power, lat, lon, std::move(extra), value};
}

void StationListMsg::Write(StreamWriter& w) const {
  WriteCount(w, stations.size());
  for (const auto& s : stations) s.Write(w);
}

Result<StationListMsg> StationListMsg::Read(StreamReader& r) {
  // The first row that fails ends the list, and its error is returned in place of the rows already
  // read. Even a count of 100000 reserves only 256 rows up front.
  TARVO_READ(stations, ReadList(r, kMaxStations, "station list", [&] { return StationInfo::Read(r); }));
  return StationListMsg{std::move(stations)};
}

void MonitorFrameMsg::Write(StreamWriter& w) const {
  w.WriteUTF(StationUUID);
  w.WriteInt32(WireInt32(SampleRate));
  // The count is of floats, not of I/Q pairs: 1024 pairs are written as 2048.
  WriteCount(w, IQ.size());
  WriteFloat32Block(w, IQ);
}

Result<MonitorFrameMsg> MonitorFrameMsg::Read(StreamReader& r) {
  TARVO_READ(uuid, r.ReadUTF());
  TARVO_READ(rate, r.ReadInt32());
  // Checked ahead of the sample block, so a frame with a bad rate is refused before memory is
  // taken for up to 1 MiB of samples (262144 floats of 4 bytes).
  if (rate <= 0) return Fail(kMonitorRateInvalid, fmt::format("monitor sample rate {} is not above 0", rate));
  TARVO_READ(n, ReadCount(r, kMaxMonitorSamples, "monitor sample"));
  TARVO_READ(iq, ReadFloat32Block(r, n));
  return MonitorFrameMsg{std::move(uuid), rate, std::move(iq)};
}

void MonitorEndMsg::Write(StreamWriter& w) const {
  w.WriteUTF(stationUuid);
  w.WriteUTF(reason);
}

Result<MonitorEndMsg> MonitorEndMsg::Read(StreamReader& r) {
  TARVO_READ(uuid, r.ReadUTF());
  TARVO_READ(reason, r.ReadUTF());
  return MonitorEndMsg{std::move(uuid), std::move(reason)};
}

Result<DownlinkKind12Msg> DownlinkKind12Msg::Read(StreamReader& r) {
  TARVO_READ(text, r.ReadUTF());
  return DownlinkKind12Msg{std::move(text)};
}

void DownlinkKind13Msg::Write(StreamWriter& w) const { w.WriteInt32(WireInt32(value)); }

Result<DownlinkKind13Msg> DownlinkKind13Msg::Read(StreamReader& r) {
  TARVO_READ(v, r.ReadInt32());
  return DownlinkKind13Msg{v};
}

void WeatherFieldMsg::Write(StreamWriter& w) const {
  w.WriteInt64(RequestID);
  w.WriteUTF(Quantity.Text());
  // Bounds, FiguresA and FiguresB go out without a count; both sides take the number of items from
  // the array sizes, so resizing one of these arrays changes the wire format.
  for (double b : Bounds) w.WriteFloat64(b);
  w.WriteInt32(WireInt32(Width));
  w.WriteInt32(WireInt32(Height));
  WriteCount(w, Values.size());
  WriteFloat32Block(w, Values);
  for (float f : FiguresA) w.WriteFloat32(f);
  w.WriteUTF(Label);
  for (float f : FiguresB) w.WriteFloat32(f);
}

Result<WeatherFieldMsg> WeatherFieldMsg::Read(StreamReader& r) {
  WeatherFieldMsg m;
  TARVO_READ(id, r.ReadInt64());
  m.RequestID = id;
  TARVO_READ(quantity, r.ReadUTF());
  if (!IsKnownWeatherQuantity(quantity))
    return Fail(kWeatherQuantityInvalid, fmt::format("unknown weather quantity \"{}\"", quantity));
  m.Quantity = WeatherQuantity(quantity);
  for (double& b : m.Bounds) {
    // TARVO_READ expands to several statements and declares its variable, so it needs a braced
    // body of its own. The braces also let the later loops reuse the name v.
    TARVO_READ(v, r.ReadFloat64());
    b = v;
  }
  TARVO_READ(width, r.ReadInt32());
  TARVO_READ(height, r.ReadInt32());
  m.Width = width;
  m.Height = height;
  // The limit of 8192 is the largest grid, 128 x 64, so the block read below stays within 32 KiB
  // although width and height have not been checked yet.
  TARVO_READ(n, ReadCount(r, kMaxWeatherValues, "weather value"));
  TARVO_READ(values, ReadFloat32Block(r, n));
  m.Values = std::move(values);
  for (float& f : m.FiguresA) {
    TARVO_READ(v, r.ReadFloat32());
    f = v;
  }
  TARVO_READ(label, r.ReadUTF());
  m.Label = std::move(label);
  for (float& f : m.FiguresB) {
    TARVO_READ(v, r.ReadFloat32());
    f = v;
  }
  // The ranges are tested before the product, which is taken in 64 bits. A 3 x 2 grid needs
  // exactly 6 values; 5 or 7 are refused.
  if (width < 2 || width > 128 || height < 2 || height > 64 || int64_t(n) != int64_t(width) * height)
    return Fail(kWeatherGridInvalid,
                fmt::format("weather grid {} x {} with {} values is not 2..128 x 2..64 and full", width, height, n));
  return m;
}

void DownlinkKind15Msg::Write(StreamWriter& w) const {
  w.WriteBool(flag);
  WriteCount(w, texts.size());
  for (const auto& t : texts) w.WriteUTF(t);
  w.WriteInt32(WireInt32(number));
  w.WriteInt64(stamp);
}

Result<DownlinkKind15Msg> DownlinkKind15Msg::Read(StreamReader& r) {
  DownlinkKind15Msg m;
  TARVO_READ(flag, r.ReadBool());
  m.flag = flag;
  TARVO_READ(texts, ReadList(r, kMaxKind15Texts, "text list", [&] { return r.ReadUTF(); }));
  m.texts = std::move(texts);
  TARVO_READ(number, r.ReadInt32());
  TARVO_READ(stamp, r.ReadInt64());
  m.number = number;
  m.stamp = stamp;
  return m;
}

void BannerMsg::Write(StreamWriter& w) const {
  w.WriteUint8(level);
  w.WriteUTF(text);
  w.WriteInt64(expiresAt);
}

Result<BannerMsg> BannerMsg::Read(StreamReader& r) {
  TARVO_READ(level, r.ReadUint8());
  TARVO_READ(text, r.ReadUTF());
  TARVO_READ(expires, r.ReadInt64());
  // The text is shortened only after the whole of it has been read, so the expiry is still found
  // in its place. A text of 600 code points is kept as its first 512, not refused.
  return BannerMsg{level, FirstRunes(std::move(text), kMaxBannerRunes), expires};
}

void DownlinkKind18Msg::Write(StreamWriter& w) const {
  WriteCount(w, rows.size());
  for (const ListRow& row : rows) {
    w.WriteUTF(row.TextA);
    w.WriteUTF(row.TextB);
    w.WriteUTF(row.TextC);
    w.WriteFloat32(row.ValueA);
    w.WriteUTF(row.TextD);
    w.WriteFloat32(row.ValueB);
    w.WriteFloat32(row.ValueC);
    w.WriteFloat32(row.ValueD);
    w.WriteInt32(WireInt32(row.CountA));
    w.WriteFloat32(row.ValueE);
    w.WriteUTF(row.TextE);
  }
}

Result<DownlinkKind18Msg> DownlinkKind18Msg::Read(StreamReader& r) {
  // The return type must be spelled out: the body returns both errors, from inside TARVO_READ, and
  // a ListRow, so it could not be deduced. Those early returns leave only the lambda; ReadList
  // then passes the error on.
  TARVO_READ(rows, ReadList(r, kMaxListRows, "row list", [&]() -> Result<ListRow> {
               TARVO_READ(a, r.ReadUTF());
               TARVO_READ(b, r.ReadUTF());
               TARVO_READ(c, r.ReadUTF());
               TARVO_READ(va, r.ReadFloat32());
               TARVO_READ(d, r.ReadUTF());
               TARVO_READ(vb, r.ReadFloat32());
               TARVO_READ(vc, r.ReadFloat32());
               TARVO_READ(vd, r.ReadFloat32());
               TARVO_READ(count, r.ReadInt32());
               TARVO_READ(ve, r.ReadFloat32());
               TARVO_READ(e, r.ReadUTF());
               return ListRow{std::move(a), std::move(b), std::move(c), va, std::move(d), vb,
                              vc,           vd,           count,        ve, std::move(e)};
             }));
  return DownlinkKind18Msg{std::move(rows)};
}

void CoverageMsg::Write(StreamWriter& w) const {
  w.WriteInt64(RequestID);
  w.WriteBool(Available);
  w.WriteUTF(Note);
  w.WriteInt64(Stamp);
  w.WriteInt32(WireInt32(Width));
  w.WriteInt32(WireInt32(Height));
  WriteCount(w, ReceivedPowerDbm.size());
  WriteFloat32Block(w, ReceivedPowerDbm);
}

Result<CoverageMsg> CoverageMsg::Read(StreamReader& r) {
  CoverageMsg m;
  TARVO_READ(id, r.ReadInt64());
  TARVO_READ(available, r.ReadBool());
  TARVO_READ(note, r.ReadUTF());
  TARVO_READ(stamp, r.ReadInt64());
  TARVO_READ(width, r.ReadInt32());
  TARVO_READ(height, r.ReadInt32());
  TARVO_READ(n, ReadCount(r, kMaxCoverageValues, "coverage value"));
  TARVO_READ(values, ReadFloat32Block(r, n));
  // Without a grid only the count is checked, and must be 0. Width and Height are kept as
  // received, so consult Available before using them.
  if (available) {
    // The largest grid, 54 x 27, gives the count limit of 1458.
    if (width < 4 || width > 54 || height < 2 || height > 27 || int64_t(n) != int64_t(width) * height)
      return Fail(kCoverageGridInvalid,
                  fmt::format("coverage grid {} x {} with {} values is not 4..54 x 2..27 and full", width, height, n));
  } else if (n != 0) {
    return Fail(kCoverageGridInvalid, fmt::format("coverage answer without a grid carries {} values", n));
  }
  // One NaN or infinity refuses the whole message. Without a grid the list is empty and the loop
  // does nothing.
  for (float v : values)
    if (!std::isfinite(v)) return Fail(kCoverageValueInvalid, "coverage grid holds a value that is not finite");
  m.RequestID = id;
  m.Available = available;
  m.Note = std::move(note);
  m.Stamp = stamp;
  m.Width = width;
  m.Height = height;
  m.ReceivedPowerDbm = std::move(values);
  return m;
}

}  // namespace tarvo
