// Hello preamble, session answer and downlink kind 31.
#include "protocol/hello.h"

#include <algorithm>

#include "protocol/wire_util.h"

namespace tarvo {

Result<std::string_view> ConnectionRoleName(ConnectionRole role) {
  switch (role) {
    case ConnectionRole::Listener:
      return std::string_view("listener");
    case ConnectionRole::Transmitter:
      return std::string_view("transmitter");
    case ConnectionRole::Generated:
      return std::string_view("generator");
    case ConnectionRole::Control:
      return std::string_view("control");
    case ConnectionRole::Monitor:
      return std::string_view("monitor");
    case ConnectionRole::Operator:
      return std::string_view("operator");
  }
  return Fail(kUnknownRole, fmt::format("{} is not a connection role", unsigned(role)));
}

Result<std::string_view> ClientRoleName(uint8_t code) { return ConnectionRoleName(ConnectionRole(code)); }

HelloPreamble HelloPreamble::For(ConnectionRole role, std::string ticket) {
  HelloPreamble p;
  p.role = role;
  p.hasTicket = !ticket.empty();
  p.ticket = std::move(ticket);
  return p;
}

void HelloPreamble::Write(StreamWriter& w) const {
  w.WriteInt32(int32_t(kHelloMagic));
  w.WriteInt32(protocolVersion);
  w.WriteUint8(uint8_t(role));
  w.WriteUint8(hasTicket ? 1 : 0);
  w.WriteUTF(ticket);
}

Result<HelloPreamble> HelloPreamble::Read(StreamReader& r) {
  TARVO_READ(magic, r.ReadInt32());
  if (uint32_t(magic) != kHelloMagic)
    return Fail(kBadMagic, fmt::format("hello preamble starts with 0x{:08X}, not \"TARV\"", uint32_t(magic)));
  HelloPreamble p;
  TARVO_READ(version, r.ReadInt32());
  TARVO_READ(role, r.ReadUint8());
  TARVO_READ(has, r.ReadBool());
  TARVO_READ(ticket, r.ReadUTF());
  p.protocolVersion = version;
  p.role = ConnectionRole(role);
  p.hasTicket = has;
  p.ticket = std::move(ticket);
  return p;
}

void SessionAnswerMsg::Write(StreamWriter& w) const {
  if (permissions.size() > kMaxPermissions) {
    w.Fail(Error(kCountOverLimit, fmt::format("session answer with {} permissions; at most {} fit", permissions.size(),
                                              kMaxPermissions)));
    return;
  }
  w.WriteUint8(status);
  w.WriteUTF(message);
  w.WriteBool(principalId.has_value());
  if (principalId) {
    auto [high, low] = principalId->Parts();
    w.WriteInt64(int64_t(high));
    w.WriteInt64(int64_t(low));
  }
  w.WriteUTF(handle);
  w.WriteUTF(displayName);
  std::vector<std::string> sorted = permissions;
  std::sort(sorted.begin(), sorted.end());
  w.WriteUint8(uint8_t(sorted.size()));
  for (const auto& p : sorted) w.WriteUTF(p);
  w.WriteInt64(authorizationRevision);
  w.WriteInt64(leaseExpiresAtMs);
}

Result<SessionAnswerMsg> SessionAnswerMsg::Read(StreamReader& r) {
  SessionAnswerMsg m;
  TARVO_READ(status, r.ReadUint8());
  if (status > kMaxAnswerStatus)
    return Fail(kAnswerStatusInvalid, fmt::format("session answer status {} is not 0 to {}", status, kMaxAnswerStatus));
  m.status = status;
  TARVO_READ(message, r.ReadUTF());
  m.message = std::move(message);
  TARVO_READ(present, r.ReadBool());
  if (present) {
    TARVO_READ(high, r.ReadInt64());
    TARVO_READ(low, r.ReadInt64());
    m.principalId = UuidFromParts(uint64_t(high), uint64_t(low));
  }
  TARVO_READ(handle, r.ReadUTF());
  TARVO_READ(display, r.ReadUTF());
  m.handle = std::move(handle);
  m.displayName = std::move(display);
  TARVO_READ(count, r.ReadUint8());
  if (count > kMaxPermissions)
    return Fail(kCountOverLimit, fmt::format("session answer has more than {} permissions", kMaxPermissions));
  m.permissions.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    TARVO_READ(p, r.ReadUTF());
    m.permissions.push_back(std::move(p));
  }
  TARVO_READ(revision, r.ReadInt64());
  TARVO_READ(lease, r.ReadInt64());
  m.authorizationRevision = revision;
  m.leaseExpiresAtMs = lease;
  return m;
}

void DownlinkKind31Msg::Write(StreamWriter& w) const {
  w.WriteInt64(time.seconds);
  w.WriteInt32(int32_t(time.nanos));
  WriteCount(w, data.size());
  w.WriteRaw(data);
}

Result<DownlinkKind31Msg> DownlinkKind31Msg::Read(StreamReader& r) {
  TARVO_READ(seconds, r.ReadInt64());
  TARVO_READ(nanos, r.ReadInt32());
  if (uint32_t(nanos) >= 1'000'000'000u)
    return Fail(kTimeNanosInvalid, fmt::format("nanoseconds {} are not 0 to 999999999", nanos));
  TARVO_READ(len, r.ReadInt32());
  if (uint32_t(len) > kMaxBlobBytes)
    return Fail(kCountOverLimit, fmt::format("byte block of {} bytes is over the limit of {}", len, kMaxBlobBytes));
  TARVO_READ(data, ReadBytesGrowing(r, uint32_t(len)));
  DownlinkKind31Msg m;
  m.time = {seconds, uint32_t(nanos)};
  m.data = std::move(data);
  return m;
}

}  // namespace tarvo
