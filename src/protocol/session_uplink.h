// The station-to-server messages of a transmit session: station record
// (kind 1), transmitter configuration (2), sample block (3), mode
// announcement (14) and live parameter update (19).
//
//   auto edit = NewLiveEditMsg({{5, 7'100'000.0f}});   // frequency
//   UplinkRegistry().Write(out, WireMessage(*edit));   // 13 01 05 00000004 4AD8ACC0
//
// The sample block has two forms that its first field tells apart: plain,
// a count n (0..65536) and n big-endian f32; compact, -n (n even, 2..65536),
// an f32 scale and n i16 values q, each standing for q x (scale / 32767).
// The session link writes its data frames with WritePlainIqBody and
// WriteCompactIqBody directly, without building a message.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "protocol/stream_codec.h"
#include "reference/station_record.h"
#include "reference/transmitter_config.h"

namespace tarvo {

// Uplink kind 1; no flow of this program sends it.
struct StationRecordMsg {
  static constexpr std::string_view kName = "StationRecordMsg";
  StationRecord record;

  void Write(StreamWriter& w) const;
  static Result<StationRecordMsg> Read(StreamReader& r);
  bool operator==(const StationRecordMsg&) const = default;
};

// Uplink kind 2: the session's join message.
struct TransmitterConfigMsg {
  static constexpr std::string_view kName = "TransmitterConfigMsg";
  TransmitterConfig config;

  void Write(StreamWriter& w) const;
  static Result<TransmitterConfigMsg> Read(StreamReader& r);
  bool operator==(const TransmitterConfigMsg&) const = default;
};

inline constexpr int32_t kMaxBlockSamples = 65'536;
inline constexpr uint8_t kIqBlockKind = 3;

inline constexpr std::string_view kSampleCountInvalid = "protocol.samples.count";
inline constexpr std::string_view kCompactCountInvalid = "protocol.samples.compact_count";
inline constexpr std::string_view kCompactScaleInvalid = "protocol.samples.scale";

// Plain body: count, then the floats bit for bit.
void WritePlainIqBody(StreamWriter& w, std::span<const float> samples);
// Compact body with the given scale, which should be at least the block's
// largest finite magnitude. Values round half away from zero and are held
// within -32768..32767; non-finite samples, and every sample when the
// scale is 0, are written as 0. An empty, odd or over-long block, or a
// negative or non-finite scale, writes nothing and fails the writer
// (an empty compact block would read back as a plain one).
void WriteCompactIqBody(StreamWriter& w, std::span<const float> samples, float scale);

// Uplink kind 3. In an audio session each float is a mono sample; in an
// IQ session they are interleaved pairs, I first.
struct IqBlockMsg {
  static constexpr std::string_view kName = "IqBlockMsg";
  std::vector<float> samples;

  void Write(StreamWriter& w) const { WritePlainIqBody(w, samples); }
  void WriteCompactIQ(StreamWriter& w, float scale) const { WriteCompactIqBody(w, samples, scale); }
  // Either form. Plain counts above 65536, compact counts odd or above
  // 65536, and a NaN, infinite or negative scale fail before any sample
  // is read.
  static Result<IqBlockMsg> Read(StreamReader& r);
  bool operator==(const IqBlockMsg&) const = default;
};

inline constexpr std::string_view kModeNameInvalid = "protocol.mode.name";
inline constexpr std::string_view kModeDescriptionInvalid = "protocol.mode.description";
inline constexpr std::string_view kModeBandwidthInvalid = "protocol.mode.bandwidth";
inline constexpr std::size_t kMaxModeNameRunes = 64;
inline constexpr std::size_t kMaxModeDescriptionRunes = 256;
inline constexpr float kMaxModeBandwidthHz = 10'000'000.0f;

// Uplink kind 14.
struct ModeAnnouncementMsg {
  static constexpr std::string_view kName = "ModeAnnouncementMsg";
  std::string name;
  std::string description;
  float bandwidthHz = 0;

  void Write(StreamWriter& w) const;
  // Reads the three fields, then applies NewModeAnnouncementMsg.
  static Result<ModeAnnouncementMsg> Read(StreamReader& r);
  bool operator==(const ModeAnnouncementMsg&) const = default;
};

// Trims Unicode white space from name and description; the name must be 1
// to 64 code points, the description at most 256, neither may hold a
// control character (U+0000..U+001F, U+007F..U+009F); the bandwidth must
// be finite, above 0 and at most 10 MHz. Checked in that order.
Result<ModeAnnouncementMsg> NewModeAnnouncementMsg(std::string_view name, std::string_view description,
                                                   float bandwidthHz);

// One changed field: the field's tag in the transmitter configuration
// (5 frequency Hz, 6 power W, 10 bandwidth Hz) and its new value.
struct LiveEditField {
  uint8_t ID = 0;
  float Value = 0;
  bool operator==(const LiveEditField&) const = default;
};

inline constexpr std::size_t kMaxLiveEdits = 64;
inline constexpr uint32_t kMaxLiveEditFieldBytes = 1024;

inline constexpr std::string_view kLiveEditEmpty = "protocol.live_edit.empty";
inline constexpr std::string_view kLiveEditTooMany = "protocol.live_edit.too_many";
inline constexpr std::string_view kLiveEditCountInvalid = "protocol.live_edit.count";
inline constexpr std::string_view kLiveEditFieldLengthInvalid = "protocol.live_edit.field_length";
inline constexpr std::string_view kLiveEditNoValue = "protocol.live_edit.no_value";

// Uplink kind 19: u8 count, then per edit u8 ID, i32 length 4, f32 value.
struct LiveEditMsg {
  static constexpr std::string_view kName = "LiveEditMsg";
  std::vector<LiveEditField> edits;

  // More than 64 edits cannot be written and fail the writer.
  void Write(StreamWriter& w) const;
  // Count 1..64; field lengths above 1024 fail; a length other than 4 is
  // skipped; at least one value must remain. IDs and values as sent.
  static Result<LiveEditMsg> Read(StreamReader& r);
  bool operator==(const LiveEditMsg&) const = default;
};

// 1 to 64 edits, kept in the caller's order, duplicates included.
Result<LiveEditMsg> NewLiveEditMsg(std::vector<LiveEditField> edits);

}  // namespace tarvo
