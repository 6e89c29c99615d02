// Downlink kind 16: the server's health report, answering a health
// request. 37 scalars, then up to 4096 transmitter rows and up to 4096
// receiver rows. The interface reads the named fields; the neutral ones
// (A*, B*, C*, L*, T*, R*, D1, G1) carry the server's further figures by
// position. Comments give each field's wire position and width.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "protocol/stream_codec.h"

namespace tarvo {

// Holds the server's health figures as plain records: one report with its scalars and two lists of
// rows. Write sends the scalars and then both lists, calling WriteSnapshot on each row; Read
// rebuilds them in the same order and returns the first error instead of a partial record.
// JsonFields pairs each key with a member pointer and is kept apart from the wire field lists, so
// a new member has to be added to the struct, to its wire list and to JsonFields. The limit below
// applies to each list separately, so one report can bring up to 8192 rows.
inline constexpr uint32_t kMaxHealthRows = 4096;

// One transmitting session on the server.
struct TransmitterHealthRow {
  std::string Callsign;    // T1
  std::string Modulation;  // T2
  std::string T3;
  std::string T4;
  // Fifth on the wire, between T4 and T5. A 32-bit float holds whole numbers exactly only up to
  // 16,777,216; near 145 MHz its steps are 16 Hz, so 145,500,001 is stored as 145,500,000.
  float FrequencyHz = 0;
  std::string T5;
  // Wider in memory than on the wire: a value is narrowed when written and widened when read, so
  // only the 32-bit range can come back unchanged.
  int64_t C1 = 0, C2 = 0, C3 = 0;     // i32
  int64_t BufferRetainedSamples = 0;  // L1
  int64_t BufferCapacitySamples = 0;  // L2
  // In nanoseconds, so 2,500,000,000 means 2.5 s without progress.
  int64_t LastProgressAgeNanos = 0;   // L3, since the session last made progress
  int64_t L4 = 0, L5 = 0, L6 = 0, L7 = 0, L8 = 0, L9 = 0, L10 = 0, L11 = 0, L12 = 0;

  // The interface's keys, in record order.
  static auto JsonFields() {
    // A tuple rather than an array, because the member pointers differ in type (text, float,
    // integer). A member left out here still compiles and still travels on the wire; only its key
    // is missing.
    return std::tuple{std::pair{"Callsign", &TransmitterHealthRow::Callsign},
                      std::pair{"Modulation", &TransmitterHealthRow::Modulation},
                      std::pair{"T3", &TransmitterHealthRow::T3},
                      std::pair{"T4", &TransmitterHealthRow::T4},
                      std::pair{"FrequencyHz", &TransmitterHealthRow::FrequencyHz},
                      std::pair{"T5", &TransmitterHealthRow::T5},
                      std::pair{"C1", &TransmitterHealthRow::C1},
                      std::pair{"C2", &TransmitterHealthRow::C2},
                      std::pair{"C3", &TransmitterHealthRow::C3},
                      std::pair{"BufferRetainedSamples", &TransmitterHealthRow::BufferRetainedSamples},
                      std::pair{"BufferCapacitySamples", &TransmitterHealthRow::BufferCapacitySamples},
                      std::pair{"LastProgressAgeNanos", &TransmitterHealthRow::LastProgressAgeNanos},
                      std::pair{"L4", &TransmitterHealthRow::L4},
                      std::pair{"L5", &TransmitterHealthRow::L5},
                      std::pair{"L6", &TransmitterHealthRow::L6},
                      std::pair{"L7", &TransmitterHealthRow::L7},
                      std::pair{"L8", &TransmitterHealthRow::L8},
                      std::pair{"L9", &TransmitterHealthRow::L9},
                      std::pair{"L10", &TransmitterHealthRow::L10},
                      std::pair{"L11", &TransmitterHealthRow::L11},
                      std::pair{"L12", &TransmitterHealthRow::L12}};
  }

  // Writes the 21 values with no marker around the row; the caller writes the row count
  // beforehand.
  void WriteSnapshot(StreamWriter& w) const;
  static Result<TransmitterHealthRow> Read(StreamReader& r);
  // Compares member by member, so a row whose frequency is NaN is not equal even to itself.
  bool operator==(const TransmitterHealthRow&) const = default;
};

// One receiver group.
struct ReceiverHealthRow {
  std::string Callsign;  // R1
  std::string R2;
  std::string R3;
  float CenterFrequencyHz = 0;
  // Read does not compare this with QueueCapacity, so code that shows a fill level must cope with
  // a capacity of 0 and with more frames than capacity.
  int64_t QueuedFrames = 0;   // C1, i32
  int64_t QueueCapacity = 0;  // C2, i32
  // On the wire the flag stands between QueueCapacity and C3, so the 32-bit figures are not one
  // unbroken run.
  bool G1 = false;
  // Numbering goes on from the two named fields, which take C1 and C2. The same short name in
  // another record is a different field: C3 is eighth here but ninth in a transmitter row.
  int64_t C3 = 0, C4 = 0, C5 = 0, C6 = 0;  // i32
  int64_t FramesDropped = 0;               // L1
  // With FramesDropped as L1, these complete the fifteen 64-bit values that end the row.
  int64_t L2 = 0, L3 = 0, L4 = 0, L5 = 0, L6 = 0, L7 = 0, L8 = 0, L9 = 0, L10 = 0, L11 = 0, L12 = 0, L13 = 0, L14 = 0,
          L15 = 0;

  // The interface's keys, in record order.
  static auto JsonFields() {
    // These keys match the member names, not the labels in the comments: the first 64-bit figure
    // appears as FramesDropped, and no L1 key exists.
    return std::tuple{std::pair{"Callsign", &ReceiverHealthRow::Callsign},
                      std::pair{"R2", &ReceiverHealthRow::R2},
                      std::pair{"R3", &ReceiverHealthRow::R3},
                      std::pair{"CenterFrequencyHz", &ReceiverHealthRow::CenterFrequencyHz},
                      std::pair{"QueuedFrames", &ReceiverHealthRow::QueuedFrames},
                      std::pair{"QueueCapacity", &ReceiverHealthRow::QueueCapacity},
                      std::pair{"G1", &ReceiverHealthRow::G1},
                      std::pair{"C3", &ReceiverHealthRow::C3},
                      std::pair{"C4", &ReceiverHealthRow::C4},
                      std::pair{"C5", &ReceiverHealthRow::C5},
                      std::pair{"C6", &ReceiverHealthRow::C6},
                      std::pair{"FramesDropped", &ReceiverHealthRow::FramesDropped},
                      std::pair{"L2", &ReceiverHealthRow::L2},
                      std::pair{"L3", &ReceiverHealthRow::L3},
                      std::pair{"L4", &ReceiverHealthRow::L4},
                      std::pair{"L5", &ReceiverHealthRow::L5},
                      std::pair{"L6", &ReceiverHealthRow::L6},
                      std::pair{"L7", &ReceiverHealthRow::L7},
                      std::pair{"L8", &ReceiverHealthRow::L8},
                      std::pair{"L9", &ReceiverHealthRow::L9},
                      std::pair{"L10", &ReceiverHealthRow::L10},
                      std::pair{"L11", &ReceiverHealthRow::L11},
                      std::pair{"L12", &ReceiverHealthRow::L12},
                      std::pair{"L13", &ReceiverHealthRow::L13},
                      std::pair{"L14", &ReceiverHealthRow::L14},
                      std::pair{"L15", &ReceiverHealthRow::L15}};
  }

  void WriteSnapshot(StreamWriter& w) const;
  // Returns either a full row of 26 values or the first read error. On failure the stream stays
  // partway through the row, so the rows after it cannot be read.
  static Result<ReceiverHealthRow> Read(StreamReader& r);
  bool operator==(const ReceiverHealthRow&) const = default;
};

// The whole report: 37 scalars in wire order, then the two lists. The members are declared in the
// same order as the wire list, but the wire list decides what is sent.
struct HealthReportMsg {
  static constexpr std::string_view kName = "HealthReportMsg";

  // The number in each comment is the wire position, and a label in brackets is the field's place
  // in its letter series. That is why A5 follows A1 here: A2, A3 and A4 are UptimeMillis,
  // HeapUsedBytes and HeapMaxBytes.
  int64_t A1 = 0;                                                    // 1, i64
  std::string Status;                                                // 2, the server's state in words
  int64_t UptimeMillis = 0;                                          // 3, i64 (A2)
  int64_t ConnectedClients = 0;                                      // 4, i32 (B1)
  // A load of 0.25 means 25 percent. Read does no range check, so a value outside 0 to 1 arrives
  // as sent.
  float ProcessCpuLoad = 0;                                          // 5, f32, fraction of 1 (F1)
  float SystemCpuLoad = 0;                                           // 6, f32, fraction of 1 (F2)
  double D1 = 0;                                                     // 7, f64
  int64_t HeapUsedBytes = 0;                                         // 8, i64 (A3)
  // Stays 0 if the server sends 0, so check it before dividing HeapUsedBytes by it.
  int64_t HeapMaxBytes = 0;                                          // 9, i64 (A4)
  int64_t A5 = 0, A6 = 0, A7 = 0, A8 = 0, A9 = 0, A10 = 0, A11 = 0;  // 10..16, i64
  int64_t ConnectedStations = 0;                                     // 17, i32 (B2)
  int64_t ActiveTransmitters = 0;                                    // 18, i32 (B3)
  // A figure sent by the server in its own right; Read does not compare it with the size of
  // Receivers.
  int64_t ReceiverGroups = 0;                                        // 19, i32 (B4)
  int64_t B5 = 0, B6 = 0, B7 = 0;                                    // 20..22, i32
  bool G1 = false;                                                   // 23
  int64_t SimulationTimeEpochMillis = 0;                             // 24, i64 (A12), the simulated world's clock
  int64_t A13 = 0, A14 = 0, A15 = 0;                                 // 25..27, i64
  int64_t B8 = 0, B9 = 0, B10 = 0, B11 = 0, B12 = 0, B13 = 0;        // 28..33, i32
  int64_t A16 = 0, A17 = 0;                                          // 34..35, i64
  int64_t B14 = 0, B15 = 0;                                          // 36..37, i32
  // Each list has its own count in front of it on the wire, and this one comes first. Row order is
  // kept in both directions.
  std::vector<TransmitterHealthRow> Transmitters;
  std::vector<ReceiverHealthRow> Receivers;

  // The interface's keys, in record order.
  static auto JsonFields() {
    // Has 39 entries, the 37 scalars and the two lists. The list members hold records with their
    // own JsonFields, so code walking this tuple has to treat them differently from plain values.
    return std::tuple{std::pair{"A1", &HealthReportMsg::A1},
                      std::pair{"Status", &HealthReportMsg::Status},
                      std::pair{"UptimeMillis", &HealthReportMsg::UptimeMillis},
                      std::pair{"ConnectedClients", &HealthReportMsg::ConnectedClients},
                      std::pair{"ProcessCpuLoad", &HealthReportMsg::ProcessCpuLoad},
                      std::pair{"SystemCpuLoad", &HealthReportMsg::SystemCpuLoad},
                      std::pair{"D1", &HealthReportMsg::D1},
                      std::pair{"HeapUsedBytes", &HealthReportMsg::HeapUsedBytes},
                      std::pair{"HeapMaxBytes", &HealthReportMsg::HeapMaxBytes},
                      std::pair{"A5", &HealthReportMsg::A5},
                      std::pair{"A6", &HealthReportMsg::A6},
                      std::pair{"A7", &HealthReportMsg::A7},
                      std::pair{"A8", &HealthReportMsg::A8},
                      std::pair{"A9", &HealthReportMsg::A9},
                      std::pair{"A10", &HealthReportMsg::A10},
                      std::pair{"A11", &HealthReportMsg::A11},
                      std::pair{"ConnectedStations", &HealthReportMsg::ConnectedStations},
                      std::pair{"ActiveTransmitters", &HealthReportMsg::ActiveTransmitters},
                      std::pair{"ReceiverGroups", &HealthReportMsg::ReceiverGroups},
                      std::pair{"B5", &HealthReportMsg::B5},
                      std::pair{"B6", &HealthReportMsg::B6},
                      std::pair{"B7", &HealthReportMsg::B7},
                      std::pair{"G1", &HealthReportMsg::G1},
                      std::pair{"SimulationTimeEpochMillis", &HealthReportMsg::SimulationTimeEpochMillis},
                      std::pair{"A13", &HealthReportMsg::A13},
                      std::pair{"A14", &HealthReportMsg::A14},
                      std::pair{"A15", &HealthReportMsg::A15},
                      std::pair{"B8", &HealthReportMsg::B8},
                      std::pair{"B9", &HealthReportMsg::B9},
                      std::pair{"B10", &HealthReportMsg::B10},
                      std::pair{"B11", &HealthReportMsg::B11},
                      std::pair{"B12", &HealthReportMsg::B12},
                      std::pair{"B13", &HealthReportMsg::B13},
                      std::pair{"A16", &HealthReportMsg::A16},
                      std::pair{"A17", &HealthReportMsg::A17},
                      std::pair{"B14", &HealthReportMsg::B14},
                      std::pair{"B15", &HealthReportMsg::B15},
                      std::pair{"Transmitters", &HealthReportMsg::Transmitters},
                      std::pair{"Receivers", &HealthReportMsg::Receivers}};
  }

  // Status goes out without surrounding white space; reading keeps it.
  void Write(StreamWriter& w) const;
  // Either row count above 4096 fails before its rows are read.
  static Result<HealthReportMsg> Read(StreamReader& r);
  // Compares both lists row by row, in order. A report written and read back can differ from its
  // source: Status " ok " goes out as "ok", so the two are unequal.
  bool operator==(const HealthReportMsg&) const = default;
};

}  // namespace tarvo
