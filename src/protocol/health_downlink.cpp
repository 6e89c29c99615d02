// Health report body. One field list per record drives both directions,
// so writer and reader cannot drift apart.
#include "protocol/health_downlink.h"

#include <optional>

#include "base/text.h"
#include "protocol/wire_util.h"

namespace tarvo {
namespace {

// Moves health records between memory and the byte stream. FieldWriter and FieldReader offer the
// same method names, so TransmitterFields, ReceiverFields and ScalarFields can take either one and
// visit the members in wire order. The record is const when writing and mutable when reading. A
// report is its scalars, then a counted list of transmitter rows, then a counted list of receiver
// rows. Only position tells one field from the next, so moving a line in a field list changes the
// wire format.
struct FieldWriter {
  StreamWriter& w;
  void I64(const int64_t& v) { w.WriteInt64(v); }
  void I32(const int64_t& v) { w.WriteInt32(WireInt32(v)); }
  void F32(const float& v) { w.WriteFloat32(v); }
  void F64(const double& v) { w.WriteFloat64(v); }
  void Flag(const bool& v) { w.WriteBool(v); }
  void Text(const std::string& v) { w.WriteUTF(v); }
  void TrimmedText(const std::string& v) { w.WriteUTF(TrimSpace(v)); }
};

// Stops at the first failed read and keeps that error.
struct FieldReader {
  StreamReader& r;
  // Empty while all reads so far have succeeded. Once it is set, the remaining members keep their
  // defaults.
  std::optional<Error> err;

  // The value read may be narrower than T: I32 reads 32 bits and widens them into an int64_t
  // member.
  template <typename T, typename Read>
  void Take(T& out, Read read) {
    if (err) return;
    auto v = read();
    if (!v) {
      err = std::move(v.error());
      return;
    }
    out = std::move(*v);
  }
  void I64(int64_t& v) {
    Take(v, [&] { return r.ReadInt64(); });
  }
  void I32(int64_t& v) {
    Take(v, [&] { return r.ReadInt32(); });
  }
  void F32(float& v) {
    Take(v, [&] { return r.ReadFloat32(); });
  }
  void F64(double& v) {
    Take(v, [&] { return r.ReadFloat64(); });
  }
  void Flag(bool& v) {
    Take(v, [&] { return r.ReadBool(); });
  }
  void Text(std::string& v) {
    Take(v, [&] { return r.ReadUTF(); });
  }
  void TrimmedText(std::string& v) { Text(v); }
};

template <typename IO, typename Row>
void TransmitterFields(IO& io, Row& x) {
  io.Text(x.Callsign);
  io.Text(x.Modulation);
  io.Text(x.T3);
  io.Text(x.T4);
  io.F32(x.FrequencyHz);
  io.Text(x.T5);
  // The braced list needs pointers of one type, so only int64_t members fit here, and their order
  // in the list is their order on the wire.
  for (auto* v : {&x.C1, &x.C2, &x.C3}) io.I32(*v);
  for (auto* v : {&x.BufferRetainedSamples, &x.BufferCapacitySamples, &x.LastProgressAgeNanos, &x.L4, &x.L5, &x.L6,
                  &x.L7, &x.L8, &x.L9, &x.L10, &x.L11, &x.L12})
    io.I64(*v);
}

template <typename IO, typename Row>
void ReceiverFields(IO& io, Row& x) {
  io.Text(x.Callsign);
  io.Text(x.R2);
  io.Text(x.R3);
  io.F32(x.CenterFrequencyHz);
  io.I32(x.QueuedFrames);
  io.I32(x.QueueCapacity);
  io.Flag(x.G1);
  for (auto* v : {&x.C3, &x.C4, &x.C5, &x.C6}) io.I32(*v);
  for (auto* v : {&x.FramesDropped, &x.L2, &x.L3, &x.L4, &x.L5, &x.L6, &x.L7, &x.L8, &x.L9, &x.L10, &x.L11, &x.L12,
                  &x.L13, &x.L14, &x.L15})
    io.I64(*v);
}

template <typename IO, typename Msg>
void ScalarFields(IO& io, Msg& m) {
  io.I64(m.A1);
  io.TrimmedText(m.Status);
  io.I64(m.UptimeMillis);
  io.I32(m.ConnectedClients);
  io.F32(m.ProcessCpuLoad);
  io.F32(m.SystemCpuLoad);
  io.F64(m.D1);
  for (auto* v : {&m.HeapUsedBytes, &m.HeapMaxBytes, &m.A5, &m.A6, &m.A7, &m.A8, &m.A9, &m.A10, &m.A11}) io.I64(*v);
  for (auto* v : {&m.ConnectedStations, &m.ActiveTransmitters, &m.ReceiverGroups, &m.B5, &m.B6, &m.B7}) io.I32(*v);
  io.Flag(m.G1);
  for (auto* v : {&m.SimulationTimeEpochMillis, &m.A13, &m.A14, &m.A15}) io.I64(*v);
  for (auto* v : {&m.B8, &m.B9, &m.B10, &m.B11, &m.B12, &m.B13}) io.I32(*v);
  for (auto* v : {&m.A16, &m.A17}) io.I64(*v);
  for (auto* v : {&m.B14, &m.B15}) io.I32(*v);
}

template <typename Row>
Result<std::vector<Row>> ReadRows(StreamReader& r, std::string_view what) {
  return ReadList(r, kMaxHealthRows, what, [&] { return Row::Read(r); });
}

}  // namespace

void TransmitterHealthRow::WriteSnapshot(StreamWriter& w) const {
  FieldWriter io{w};
  TransmitterFields(io, *this);
}

Result<TransmitterHealthRow> TransmitterHealthRow::Read(StreamReader& r) {
  FieldReader io{r, std::nullopt};
  TransmitterHealthRow row;
  TransmitterFields(io, row);
  // One check after the whole list is enough, because the reader holds on to its first error. The
  // half-filled row is dropped.
  if (io.err) return Fail(std::move(*io.err));
  return row;
}

void ReceiverHealthRow::WriteSnapshot(StreamWriter& w) const {
  FieldWriter io{w};
  ReceiverFields(io, *this);
}

Result<ReceiverHealthRow> ReceiverHealthRow::Read(StreamReader& r) {
  FieldReader io{r, std::nullopt};
  ReceiverHealthRow row;
  ReceiverFields(io, row);
  if (io.err) return Fail(std::move(*io.err));
  return row;
}

void HealthReportMsg::Write(StreamWriter& w) const {
  FieldWriter io{w};
  ScalarFields(io, *this);
  // An empty list still writes its count, since the reader expects one before each list.
  WriteCount(w, Transmitters.size());
  for (const auto& t : Transmitters) t.WriteSnapshot(w);
  WriteCount(w, Receivers.size());
  for (const auto& rx : Receivers) rx.WriteSnapshot(w);
}

Result<HealthReportMsg> HealthReportMsg::Read(StreamReader& r) {
  HealthReportMsg m;
  FieldReader io{r, std::nullopt};
  ScalarFields(io, m);
  // This has to come before the row lists. ReadRows works on the stream directly and does not look
  // at io.err, so after a failed scalar it would take leftover scalar bytes for a row count.
  if (io.err) return Fail(std::move(*io.err));
  TARVO_READ(tx, ReadRows<TransmitterHealthRow>(r, "transmitter row"));
  TARVO_READ(rx, ReadRows<ReceiverHealthRow>(r, "receiver row"));
  m.Transmitters = std::move(tx);
  m.Receivers = std::move(rx);
  return m;
}

}  // namespace tarvo
