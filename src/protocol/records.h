// Wire layouts of the reference records that several messages embed:
// location, antenna, station record, component format and telemetry.
// Writers leave failures in the StreamWriter; readers check what the
// records' builders check and return the first failure.
//
//   WriteGeoLocation(w, loc);                 // 24 bytes: lat, lon, alt (f64)
//   auto ant = ReadAntennaSpec(r);            // kind text, 4 x f32, deck
#pragma once

#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "protocol/stream_codec.h"
#include "reference/antenna.h"
#include "reference/geo_location.h"
#include "reference/session_telemetry.h"
#include "reference/source_kind.h"
#include "reference/station_record.h"

namespace tarvo {

inline constexpr std::string_view kUnknownAntennaKind = "protocol.antenna.unknown_kind";
inline constexpr std::string_view kDeckTooLong = "protocol.antenna.deck_too_long";
inline constexpr std::string_view kDeckNotUtf8 = "protocol.antenna.deck_not_utf8";

// Largest NEC deck an antenna may carry.
inline constexpr uint32_t kMaxNecDeckBytes = 262'144;

void WriteGeoLocation(StreamWriter& w, const GeoLocation& loc);
// Reads all 24 bytes, then validates; a validation failure keeps the
// validator's code, its message prefixed "location".
Result<GeoLocation> ReadGeoLocation(StreamReader& r);

// Kind name as text, height, azimuth, feed-line loss and wire length as
// f32, then the deck as an i32 byte count and raw UTF-8 bytes.
void WriteAntennaSpec(StreamWriter& w, const AntennaSpec& antenna);
// Unknown kinds (exact match) and decks over 262144 bytes (negative counts
// included) fail before the deck is read; the deck must be UTF-8; then
// ValidateAntennaSpec's error is returned as it is.
Result<AntennaSpec> ReadAntennaSpec(StreamReader& r);

void WriteStationRecord(StreamWriter& w, const StationRecord& record);
// Validation failures keep their code, the message prefixed "station".
Result<StationRecord> ReadStationRecord(StreamReader& r);

// i32, f32, i32 and the encoding as one byte (its low 8 bits).
void WriteComponentFormat(StreamWriter& w, const ComponentFormat& format);
Result<ComponentFormat> ReadComponentFormat(StreamReader& r);

// 81 bytes: two i64, sixteen f32, one flag; nothing is checked.
void WriteTelemetry(StreamWriter& w, const SessionTelemetry& t);
Result<SessionTelemetry> ReadTelemetry(StreamReader& r);

}  // namespace tarvo
