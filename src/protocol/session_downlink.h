// The server-to-station messages that steer one transmit session:
// admission (3 accepted, 4 queue position, 5 rejected), the kick (6),
// telemetry (7) and the answer to a live update (23). No decoder here
// checks a range beyond what the wire widths impose.
//
//   if (const auto* q = msg.As<QueuePositionMsg>()) listener.OnQueueUpdate(q->ahead, q->total);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/stream_codec.h"
#include "reference/session_telemetry.h"

namespace tarvo {

// Downlink kind 3, empty body: the session is admitted.
struct AcceptedMsg {
  static constexpr std::string_view kName = "AcceptedMsg";
  void Write(StreamWriter&) const {}
  static Result<AcceptedMsg> Read(StreamReader&) { return AcceptedMsg{}; }
  bool operator==(const AcceptedMsg&) const = default;
};

// Downlink kind 4: i32 ahead, i32 total.
struct QueuePositionMsg {
  static constexpr std::string_view kName = "QueuePositionMsg";
  int64_t ahead = 0;  // sessions waiting before this one
  int64_t total = 0;  // sessions the queue holds

  void Write(StreamWriter& w) const;
  static Result<QueuePositionMsg> Read(StreamReader& r);
  bool operator==(const QueuePositionMsg&) const = default;
};

// Downlink kind 5: admission refused, with the server's reason.
struct RejectedMsg {
  static constexpr std::string_view kName = "RejectedMsg";
  std::string reason;

  void Write(StreamWriter& w) const { w.WriteUTF(reason); }
  static Result<RejectedMsg> Read(StreamReader& r);
  bool operator==(const RejectedMsg&) const = default;
};

// Downlink kind 6: the server ended the running session.
struct KickMsg {
  static constexpr std::string_view kName = "KickMsg";
  std::string reason;

  void Write(StreamWriter& w) const { w.WriteUTF(reason); }
  static Result<KickMsg> Read(StreamReader& r);
  bool operator==(const KickMsg&) const = default;
};

// Downlink kind 7: one SessionTelemetry record (81 bytes).
struct TelemetryMsg {
  static constexpr std::string_view kName = "TelemetryMsg";
  SessionTelemetry telemetry;

  void Write(StreamWriter& w) const;
  static Result<TelemetryMsg> Read(StreamReader& r);
  bool operator==(const TelemetryMsg&) const = default;
};

// One answered live field (6 bytes): u8 field id as in the live update,
// flag (true when applied), f32 value the server reports.
struct LiveEditResult {
  uint8_t FieldID = 0;
  bool Accepted = false;
  float Value = 0;
  bool operator==(const LiveEditResult&) const = default;
};

// Downlink kind 23: u8 count (0..255), then the results in wire order.
struct LiveEditAckMsg {
  static constexpr std::string_view kName = "LiveEditAckMsg";
  std::vector<LiveEditResult> results;

  // More than 255 results cannot be written and fail the writer.
  void Write(StreamWriter& w) const;
  static Result<LiveEditAckMsg> Read(StreamReader& r);
  bool operator==(const LiveEditAckMsg&) const = default;
};

}  // namespace tarvo
