// Downlink kind 16: the server's health report, answering a health
// request. 37 scalars, then up to 4096 transmitter rows and up to 4096
// receiver rows. The interface reads the named fields; the neutral ones
// (A*, B*, C*, L*, T*, R*, D1, G1) carry the server's further figures by
// position. Comments give each field's wire position and width.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/stream_codec.h"

namespace tarvo {

inline constexpr uint32_t kMaxHealthRows = 4096;

// One transmitting session on the server.
struct TransmitterHealthRow {
  std::string Callsign;    // T1
  std::string Modulation;  // T2
  std::string T3;
  std::string T4;
  float FrequencyHz = 0;
  std::string T5;
  int64_t C1 = 0, C2 = 0, C3 = 0;  // i32
  int64_t BufferRetainedSamples = 0;  // L1
  int64_t BufferCapacitySamples = 0;  // L2
  int64_t LastProgressAgeNanos = 0;   // L3, since the session last made progress
  int64_t L4 = 0, L5 = 0, L6 = 0, L7 = 0, L8 = 0, L9 = 0, L10 = 0, L11 = 0, L12 = 0;

  void WriteSnapshot(StreamWriter& w) const;
  static Result<TransmitterHealthRow> Read(StreamReader& r);
  bool operator==(const TransmitterHealthRow&) const = default;
};

// One receiver group.
struct ReceiverHealthRow {
  std::string Callsign;  // R1
  std::string R2;
  std::string R3;
  float CenterFrequencyHz = 0;
  int64_t QueuedFrames = 0;   // C1, i32
  int64_t QueueCapacity = 0;  // C2, i32
  bool G1 = false;
  int64_t C3 = 0, C4 = 0, C5 = 0, C6 = 0;  // i32
  int64_t FramesDropped = 0;               // L1
  int64_t L2 = 0, L3 = 0, L4 = 0, L5 = 0, L6 = 0, L7 = 0, L8 = 0, L9 = 0, L10 = 0, L11 = 0, L12 = 0,
          L13 = 0, L14 = 0, L15 = 0;

  void WriteSnapshot(StreamWriter& w) const;
  static Result<ReceiverHealthRow> Read(StreamReader& r);
  bool operator==(const ReceiverHealthRow&) const = default;
};

struct HealthReportMsg {
  static constexpr std::string_view kName = "HealthReportMsg";

  int64_t A1 = 0;                // 1, i64
  std::string Status;            // 2, the server's state in words
  int64_t UptimeMillis = 0;      // 3, i64 (A2)
  int64_t ConnectedClients = 0;  // 4, i32 (B1)
  float ProcessCpuLoad = 0;      // 5, f32, fraction of 1 (F1)
  float SystemCpuLoad = 0;       // 6, f32, fraction of 1 (F2)
  double D1 = 0;                 // 7, f64
  int64_t HeapUsedBytes = 0;     // 8, i64 (A3)
  int64_t HeapMaxBytes = 0;      // 9, i64 (A4)
  int64_t A5 = 0, A6 = 0, A7 = 0, A8 = 0, A9 = 0, A10 = 0, A11 = 0;  // 10..16, i64
  int64_t ConnectedStations = 0;   // 17, i32 (B2)
  int64_t ActiveTransmitters = 0;  // 18, i32 (B3)
  int64_t ReceiverGroups = 0;      // 19, i32 (B4)
  int64_t B5 = 0, B6 = 0, B7 = 0;  // 20..22, i32
  bool G1 = false;                 // 23
  int64_t SimulationTimeEpochMillis = 0;  // 24, i64 (A12), the simulated world's clock
  int64_t A13 = 0, A14 = 0, A15 = 0;      // 25..27, i64
  int64_t B8 = 0, B9 = 0, B10 = 0, B11 = 0, B12 = 0, B13 = 0;  // 28..33, i32
  int64_t A16 = 0, A17 = 0;  // 34..35, i64
  int64_t B14 = 0, B15 = 0;  // 36..37, i32
  std::vector<TransmitterHealthRow> Transmitters;
  std::vector<ReceiverHealthRow> Receivers;

  // Status goes out without surrounding white space; reading keeps it.
  void Write(StreamWriter& w) const;
  // Either row count above 4096 fails before its rows are read.
  static Result<HealthReportMsg> Read(StreamReader& r);
  bool operator==(const HealthReportMsg&) const = default;
};

}  // namespace tarvo
