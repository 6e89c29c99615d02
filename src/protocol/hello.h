// How every connection to a game server opens: the station's hello
// preamble (protocol, role, game ticket), then the server's session
// answer (downlink kind 30). Also downlink kind 31, a stamped byte block.
//
//   HelloPreamble::For(ConnectionRole::Control, ticket).Write(w);  // "TARV" ...
//   auto kind = r.ReadUint8();                   // 30
//   auto answer = SessionAnswerMsg::Read(r);
//   if (!answer->Accepted()) ...
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/stream_codec.h"
#include "reference/uuid.h"

namespace tarvo {

// What a connection is for; the game ticket is asked for under the
// matching name. Only 2, 3 and 4 are connected by this program.
enum class ConnectionRole : uint8_t {
  Listener = 1,
  Transmitter = 2,  // a session whose samples the station sends
  Generated = 3,    // a session whose signal the server generates
  Control = 4,      // stations, coverage, health, monitor taps, catalog
  Monitor = 5,
  Operator = 6,
};

inline constexpr std::string_view kUnknownRole = "protocol.role.unknown";

// The account service's name of a role: "listener", "transmitter",
// "generator", "control", "monitor", "operator"; any other value is an
// error naming it.
Result<std::string_view> ConnectionRoleName(ConnectionRole role);
// The same by the one-byte code.
Result<std::string_view> ClientRoleName(uint8_t code);

inline constexpr uint32_t kHelloMagic = 0x54415256;  // "TARV"
inline constexpr int32_t kProtocolVersion = 24;

inline constexpr std::string_view kBadMagic = "protocol.hello.magic";

// Written once, first on a connection, without a kind byte:
// magic, i32 protocolVersion, u8 role, u8 hasTicket, ticket as text.
struct HelloPreamble {
  int32_t protocolVersion = kProtocolVersion;
  ConnectionRole role = ConnectionRole::Control;
  bool hasTicket = false;
  std::string ticket;

  // Version 24, the role, and the ticket with its flag.
  static HelloPreamble For(ConnectionRole role, std::string ticket);

  void Write(StreamWriter& w) const;
  // The server's side: fails on a wrong magic; the flag is true for any
  // non-zero byte and the ticket text is read either way.
  static Result<HelloPreamble> Read(StreamReader& r);

  bool operator==(const HelloPreamble&) const = default;
};

inline constexpr std::string_view kAnswerStatusInvalid = "protocol.answer.status";
inline constexpr uint8_t kMaxAnswerStatus = 7;
inline constexpr std::size_t kMaxPermissions = 64;

// Downlink kind 30: the server's first message on every connection.
struct SessionAnswerMsg {
  static constexpr std::string_view kName = "SessionAnswerMsg";

  uint8_t status = 0;  // 0 admitted; 1..7 not admitted, all alike
  std::string message;
  std::optional<Uuid> principalId;
  std::string handle;
  std::string displayName;
  std::vector<std::string> permissions;  // at most 64
  int64_t authorizationRevision = 0;
  int64_t leaseExpiresAtMs = 0;  // ms since 1970-01-01 UTC

  bool Accepted() const { return status == 0; }
  std::chrono::sys_time<std::chrono::milliseconds> LeaseExpiresAt() const {
    return std::chrono::sys_time<std::chrono::milliseconds>(std::chrono::milliseconds(leaseExpiresAtMs));
  }

  // Permissions go out sorted by their bytes (the message keeps its own
  // order); more than 64 cannot be written and fail the writer.
  void Write(StreamWriter& w) const;
  // Status above 7 and more than 64 permissions fail; the permissions
  // keep the wire's order.
  static Result<SessionAnswerMsg> Read(StreamReader& r);

  bool operator==(const SessionAnswerMsg&) const = default;
};

inline constexpr std::string_view kTimeNanosInvalid = "protocol.time.nanos";
inline constexpr uint32_t kMaxBlobBytes = 1'048'576;

// A UTC instant as seconds and nanoseconds since 1970-01-01 00:00.
struct WireTime {
  int64_t seconds = 0;
  uint32_t nanos = 0;  // 0..999999999

  bool operator==(const WireTime&) const = default;
};

// Downlink kind 31: a stamped byte block; nothing here acts on it.
struct DownlinkKind31Msg {
  static constexpr std::string_view kName = "DownlinkKind31Msg";

  WireTime time;
  Bytes data;  // at most 1 MiB

  void Write(StreamWriter& w) const;
  static Result<DownlinkKind31Msg> Read(StreamReader& r);

  bool operator==(const DownlinkKind31Msg&) const = default;
};

}  // namespace tarvo
