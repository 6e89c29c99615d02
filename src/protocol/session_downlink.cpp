// Session downlink message bodies.
#include "protocol/session_downlink.h"

#include "protocol/records.h"
#include "protocol/wire_util.h"

namespace tarvo {

void QueuePositionMsg::Write(StreamWriter& w) const {
  w.WriteInt32(WireInt32(ahead));
  w.WriteInt32(WireInt32(total));
}

Result<QueuePositionMsg> QueuePositionMsg::Read(StreamReader& r) {
  TARVO_READ(ahead, r.ReadInt32());
  TARVO_READ(total, r.ReadInt32());
  return QueuePositionMsg{ahead, total};
}

Result<RejectedMsg> RejectedMsg::Read(StreamReader& r) {
  TARVO_READ(reason, r.ReadUTF());
  return RejectedMsg{std::move(reason)};
}

Result<KickMsg> KickMsg::Read(StreamReader& r) {
  TARVO_READ(reason, r.ReadUTF());
  return KickMsg{std::move(reason)};
}

void TelemetryMsg::Write(StreamWriter& w) const { WriteTelemetry(w, telemetry); }

Result<TelemetryMsg> TelemetryMsg::Read(StreamReader& r) {
  TARVO_READ(t, ReadTelemetry(r));
  return TelemetryMsg{t};
}

void LiveEditAckMsg::Write(StreamWriter& w) const {
  if (results.size() > 255) {
    w.Fail(Error(kCountOverLimit, fmt::format("live update answer of {} results; at most 255 fit", results.size())));
    return;
  }
  w.WriteUint8(uint8_t(results.size()));
  for (const auto& res : results) {
    w.WriteUint8(res.FieldID);
    w.WriteBool(res.Accepted);
    w.WriteFloat32(res.Value);
  }
}

Result<LiveEditAckMsg> LiveEditAckMsg::Read(StreamReader& r) {
  TARVO_READ(count, r.ReadUint8());
  LiveEditAckMsg m;
  m.results.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    TARVO_READ(id, r.ReadUint8());
    TARVO_READ(accepted, r.ReadBool());
    TARVO_READ(value, r.ReadFloat32());
    m.results.push_back({id, accepted, value});
  }
  return m;
}

}  // namespace tarvo
