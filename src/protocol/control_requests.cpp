// World and catalog request bodies.
#include "protocol/control_requests.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "base/utf8.h"
#include "protocol/records.h"
#include "protocol/wire_util.h"
#include "protocol/world_downlink.h"

namespace tarvo {
namespace {

// Encodes, decodes and checks request bodies. Each Read takes the fields in the order the matching
// Write puts them, because the stream carries no field names: moving a line in one without the
// other shifts every later field. The Write methods check no limits, so a sender runs the Validate
// functions itself, while a Read ends in an error as soon as a check fails. The weather and
// coverage Reads fill a message and pass it to the same Validate function a sender can call; the
// upload Read checks each text as it arrives.
constexpr double kSpeedOfLight = 299'792'458.0;
constexpr double kMaxWireWavelengths = 40.0;

// Both ends count as inside, so latitude 90 and longitude -180 pass. NaN and infinity fail.
bool InRange(double v, double lo, double hi) { return std::isfinite(v) && v >= lo && v <= hi; }
// Finite, above 0 and at most `hi`.
bool PositiveUpTo(double v, double hi) { return std::isfinite(v) && v > 0 && v <= hi; }

// The limit itself is allowed: with max_runes 16, 16 characters pass and 17 fail. The message
// gives the field and the two counts but not the text, which may be long.
Status CheckRunes(std::string_view text, std::size_t max_runes, std::string_view field) {
  std::size_t n = RuneCount(text);
  if (n > max_runes)
    return Fail(kTextOverLimit, fmt::format("{} of {} characters is over the limit of {}", field, n, max_runes));
  return {};
}

}  // namespace

// The text is taken whole from the stream and counted afterwards, so on an over-limit error the
// reader already stands behind it.
Result<std::string> ReadLimitedText(StreamReader& r, std::size_t max_runes, std::string_view field) {
  TARVO_READ(text, r.ReadUTF());
  TARVO_CHECK(CheckRunes(text, max_runes, field));
  return text;
}

// Returns the trimmed copy, which callers must use in place of their input. Length is judged after
// trimming: 64 letters with spaces around them pass, and a text of white space alone fails as
// empty.
Result<std::string> ValidateShortText(std::string_view text) {
  std::string_view t = TrimSpace(text);
  if (t.empty() || RuneCount(t) > 64)
    return Fail(kShortTextInvalid, "text must be 1 to 64 characters after trimming white space");
  return std::string(t);
}

// Zero passes, and so does -0.0, since it does not compare below 0. NaN also compares false with
// 0, so it takes the isfinite test to stop it.
Status ValidateNonNegativeFloat(float v) {
  if (!std::isfinite(v) || v < 0) return Fail(kNegativeFloat, fmt::format("value {} is not finite and 0 or more", v));
  return {};
}

// ---- kind 5 -----------------------------------------------------------------

void UplinkKind5Msg::Write(StreamWriter& w) const {
  w.WriteUTF(textA);
  w.WriteUTF(textB);
  w.WriteBool(flag);
}

Result<UplinkKind5Msg> UplinkKind5Msg::Read(StreamReader& r) {
  TARVO_READ(a, r.ReadUTF());
  TARVO_READ(b, r.ReadUTF());
  TARVO_READ(flag, r.ReadBool());
  return UplinkKind5Msg{std::move(a), std::move(b), flag};
}

// ---- kinds 6, 7 -------------------------------------------------------------

Result<MonitorStartMsg> MonitorStartMsg::Read(StreamReader& r) {
  // The id is taken as it came; no UUID format is enforced here.
  TARVO_READ(id, r.ReadUTF());
  return MonitorStartMsg{std::move(id)};
}

Result<MonitorStopMsg> MonitorStopMsg::Read(StreamReader& r) {
  TARVO_READ(id, r.ReadUTF());
  return MonitorStopMsg{std::move(id)};
}

// ---- kind 8 -----------------------------------------------------------------

void WeatherFieldRequestMsg::Write(StreamWriter& w) const {
  w.WriteFloat64(latitude);
  w.WriteFloat64(longitude);
  w.WriteFloat64(latitudeSpan);
  w.WriteFloat64(longitudeSpan);
  // Width and height are int64_t in the message but i32 on the wire, hence the conversion.
  w.WriteInt32(WireInt32(width));
  w.WriteInt32(WireInt32(height));
  w.WriteUTF(quantity.Text());
}

// The first failing check decides the error code, in the order location, span, size, quantity. A
// default-constructed message passes the location check at 0, 0 and fails on its zero span.
Status ValidateWeatherFieldRequest(const WeatherFieldRequestMsg& m) {
  if (!InRange(m.latitude, -90, 90) || !InRange(m.longitude, -180, 180))
    return Fail(
        kWeatherRequestLocationInvalid,
        fmt::format("weather request location {}, {} is not a finite latitude and longitude", m.latitude, m.longitude));
  if (!PositiveUpTo(m.latitudeSpan, 180) || !PositiveUpTo(m.longitudeSpan, 360))
    return Fail(
        kWeatherRequestSpanInvalid,
        fmt::format("weather request span {} x {} is not within (0, 180] x (0, 360]", m.latitudeSpan, m.longitudeSpan));
  if (m.width < 2 || m.width > 128 || m.height < 2 || m.height > 64)
    return Fail(kWeatherRequestSizeInvalid,
                fmt::format("weather request grid {} x {} is not 2..128 x 2..64", m.width, m.height));
  // Needed for messages built in code; Read has already turned away unknown names by the time it
  // gets here.
  if (!m.quantity.Known())
    return Fail(kWeatherQuantityInvalid, fmt::format("unknown weather quantity \"{}\"", m.quantity.Text()));
  return {};
}

Result<WeatherFieldRequestMsg> WeatherFieldRequestMsg::Read(StreamReader& r) {
  WeatherFieldRequestMsg m;
  TARVO_READ(lat, r.ReadFloat64());
  TARVO_READ(lon, r.ReadFloat64());
  TARVO_READ(lat_span, r.ReadFloat64());
  TARVO_READ(lon_span, r.ReadFloat64());
  TARVO_READ(width, r.ReadInt32());
  TARVO_READ(height, r.ReadInt32());
  TARVO_READ(quantity, r.ReadUTF());
  // Tested on the raw text so that the error can quote what arrived. It also changes the
  // precedence: a body with both a bad latitude and an unknown quantity reports the quantity here,
  // while the validator alone would report the location.
  if (!IsKnownWeatherQuantity(quantity))
    return Fail(kWeatherQuantityInvalid, fmt::format("unknown weather quantity \"{}\"", quantity));
  m.latitude = lat;
  m.longitude = lon;
  m.latitudeSpan = lat_span;
  m.longitudeSpan = lon_span;
  m.width = width;
  m.height = height;
  m.quantity = WeatherQuantity(quantity);
  TARVO_CHECK(ValidateWeatherFieldRequest(m));
  return m;
}

// ---- kind 9 -----------------------------------------------------------------

void ModerationCommandMsg::Write(StreamWriter& w) const {
  w.WriteUTF(action);
  w.WriteUTF(textA);
  w.WriteUTF(textB);
  w.WriteInt64(number);
}

Result<ModerationCommandMsg> ModerationCommandMsg::Read(StreamReader& r) {
  TARVO_READ(action, r.ReadUTF());
  // The match is exact, so "ban" is refused. The check comes before the other fields are read, and
  // a refused body is left partly unread in the stream.
  if (action != "BAN" && action != "UNBAN")
    return Fail(kModerationActionInvalid, fmt::format("moderation action \"{}\" is not BAN or UNBAN", action));
  TARVO_READ(a, r.ReadUTF());
  TARVO_READ(b, r.ReadUTF());
  TARVO_READ(number, r.ReadInt64());
  if (number < 0) return Fail(kModerationNumberInvalid, fmt::format("moderation number {} is negative", number));
  return ModerationCommandMsg{std::move(action), std::move(a), std::move(b), number};
}

// ---- kinds 11, 12, 13 -------------------------------------------------------

Result<UplinkKind11Msg> UplinkKind11Msg::Read(StreamReader& r) {
  TARVO_READ(text, r.ReadUTF());
  // The trimmed text is what the message keeps, so " ab " on the wire becomes "ab" and would be
  // written back shorter than it came.
  TARVO_READ(trimmed, ValidateShortText(text));
  return UplinkKind11Msg{std::move(trimmed)};
}

void UplinkKind12Msg::Write(StreamWriter& w) const {
  w.WriteUTF(text);
  w.WriteInt64(number);
}

Result<UplinkKind12Msg> UplinkKind12Msg::Read(StreamReader& r) {
  TARVO_READ(text, r.ReadUTF());
  TARVO_READ(number, r.ReadInt64());
  return UplinkKind12Msg{std::move(text), number};
}

Result<UplinkKind13Msg> UplinkKind13Msg::Read(StreamReader& r) {
  TARVO_READ(v, r.ReadFloat32());
  TARVO_CHECK(ValidateNonNegativeFloat(v));
  return UplinkKind13Msg{v};
}

// ---- kinds 21, 26 -----------------------------------------------------------

void CatalogFetchMsg::Write(StreamWriter& w) const { w.WriteInt32(WireInt32(entryId)); }

Result<CatalogFetchMsg> CatalogFetchMsg::Read(StreamReader& r) {
  TARVO_READ(id, r.ReadInt32());
  return CatalogFetchMsg{id};
}

void CatalogDeleteMsg::Write(StreamWriter& w) const { w.WriteInt32(WireInt32(entryId)); }

Result<CatalogDeleteMsg> CatalogDeleteMsg::Read(StreamReader& r) {
  TARVO_READ(id, r.ReadInt32());
  return CatalogDeleteMsg{id};
}

// ---- kind 22 ----------------------------------------------------------------

void CatalogUploadMsg::Write(StreamWriter& w) const {
  w.WriteUTF(kind);
  w.WriteUTF(name);
  w.WriteUTF(description);
  // Write is const and must leave the message as it is, so a copy is sorted. "radio", "Audio" goes
  // out as "Audio", "radio", capitals having the lower bytes; duplicates stay. A message read back
  // therefore compares equal to the sent one only if its categories were sorted already.
  std::vector<std::string> sorted = categories;
  std::sort(sorted.begin(), sorted.end());
  // The count goes ahead of the elements so that the reading side knows how many follow.
  WriteCount(w, sorted.size());
  for (const auto& c : sorted) w.WriteUTF(c);
  WriteCount(w, files.size());
  for (const auto& f : files) {
    w.WriteUTF(f.Path);
    w.WriteUTF(f.Content);
  }
}

// Applies the same constants as Read, so a limit changed there holds here too. Write does not call
// this; the caller has to, before sending. It stops at the first text or count over its limit and
// names that field.
Status ValidateCatalogUpload(const CatalogUploadMsg& m) {
  TARVO_CHECK(CheckRunes(m.kind, kMaxUploadKindRunes, "upload kind"));
  TARVO_CHECK(CheckRunes(m.name, kMaxUploadNameRunes, "upload name"));
  TARVO_CHECK(CheckRunes(m.description, kMaxUploadDescriptionRunes, "upload description"));
  if (m.categories.size() > kMaxUploadCategories)
    return Fail(kCountOverLimit, fmt::format("upload category count {} is over the limit of {}", m.categories.size(),
                                             kMaxUploadCategories));
  for (const auto& c : m.categories) TARVO_CHECK(CheckRunes(c, kMaxUploadCategoryRunes, "upload category"));
  // The count is tested before the loop, so an oversized list is refused without counting the
  // characters of its files.
  if (m.files.size() > kMaxUploadFiles)
    return Fail(kCountOverLimit,
                fmt::format("upload file count {} is over the limit of {}", m.files.size(), kMaxUploadFiles));
  for (const auto& f : m.files) {
    TARVO_CHECK(CheckRunes(f.Path, kMaxUploadPathRunes, "upload file path"));
    TARVO_CHECK(CheckRunes(f.Content, kMaxUploadContentRunes, "upload file content"));
  }
  return {};
}

Result<CatalogUploadMsg> CatalogUploadMsg::Read(StreamReader& r) {
  CatalogUploadMsg m;
  TARVO_READ(kind, ReadLimitedText(r, kMaxUploadKindRunes, "upload kind"));
  TARVO_READ(name, ReadLimitedText(r, kMaxUploadNameRunes, "upload name"));
  TARVO_READ(description, ReadLimitedText(r, kMaxUploadDescriptionRunes, "upload description"));
  TARVO_READ(categories, ReadList(r, kMaxUploadCategories, "upload category",
                                  [&] { return ReadLimitedText(r, kMaxUploadCategoryRunes, "upload category"); }));
  // The return type is spelled out because the lambda hands back either an error or a PackageFile,
  // which deduction could not bring together. Path comes before content, as in Write.
  TARVO_READ(files, ReadList(r, kMaxUploadFiles, "upload file", [&]() -> Result<PackageFile> {
               TARVO_READ(path, ReadLimitedText(r, kMaxUploadPathRunes, "upload file path"));
               TARVO_READ(content, ReadLimitedText(r, kMaxUploadContentRunes, "upload file content"));
               return PackageFile{std::move(path), std::move(content)};
             }));
  m.categories = std::move(categories);
  m.files = std::move(files);
  m.kind = std::move(kind);
  m.name = std::move(name);
  m.description = std::move(description);
  return m;
}

// ---- kind 24 ----------------------------------------------------------------

void CoverageMapRequestMsg::Write(StreamWriter& w) const {
  w.WriteInt64(requestId);
  WriteGeoLocation(w, location);
  WriteAntennaSpec(w, antenna);
  w.WriteUTF(mode.Text());
  // An f32 holds 24 significant bits, so high frequencies are rounded before they get here: near
  // 145 MHz neighbouring values lie 16 Hz apart, and 145000005 is stored as 145000000.
  w.WriteFloat32(frequencyHz);
  w.WriteFloat32(valueB);
  w.WriteFloat32(valueC);
  w.WriteInt32(WireInt32(width));
  w.WriteInt32(WireInt32(height));
}

// Checks run in the order mode, values, grid, wire. The wire check relies on the one for
// frequency, which by then is known to be finite and above 0.
Status ValidateCoverageMapRequest(const CoverageMapRequestMsg& m) {
  if (!FindEmissionModeInfo(m.mode.Text()))
    return Fail(kCoverageRequestModeInvalid, fmt::format("unknown mode \"{}\"", m.mode.Text()));
  if (!PositiveUpTo(m.frequencyHz, 3e9) || !PositiveUpTo(m.valueB, 1e9) || !PositiveUpTo(m.valueC, 2.4e6))
    return Fail(kCoverageRequestRangeInvalid,
                fmt::format("coverage request values {}, {}, {} are not within (0, 3e9], (0, 1e9], (0, 2.4e6]",
                            m.frequencyHz, m.valueB, m.valueC));
  if (m.width < 4 || m.width > 54 || m.height < 2 || m.height > 27)
    return Fail(kCoverageRequestSizeInvalid,
                fmt::format("coverage request grid {} x {} is not 4..54 x 2..27", m.width, m.height));
  // Length divided by wavelength, where wavelength is the speed of light over the frequency. 20 m
  // at 14 MHz gives 20 * 14e6 / 299792458, about 0.93. At 3 MHz the limit of 40 is reached near
  // 3997 m. Both factors are widened first so that the product is not rounded to float.
  double wavelengths = double(m.antenna.WireLengthMeters) * double(m.frequencyHz) / kSpeedOfLight;
  // Written as a negated <= so that a NaN length fails too; a plain > would let it through.
  if (!(wavelengths <= kMaxWireWavelengths))
    return Fail(kCoverageRequestWireInvalid,
                fmt::format("antenna wire of {} m is {:.1f} wavelengths long at {} Hz; at most {} are allowed",
                            m.antenna.WireLengthMeters, wavelengths, m.frequencyHz, kMaxWireWavelengths));
  return {};
}

Result<CoverageMapRequestMsg> CoverageMapRequestMsg::Read(StreamReader& r) {
  CoverageMapRequestMsg m;
  TARVO_READ(id, r.ReadInt64());
  TARVO_READ(loc, ReadGeoLocation(r));
  TARVO_READ(antenna, ReadAntennaSpec(r));
  TARVO_READ(mode, r.ReadUTF());
  // An unknown mode ends the read before the numbers are taken, and the error quotes the text
  // received rather than a parsed value.
  auto [parsed, known] = ParseEmissionMode(mode);
  if (!known) return Fail(kCoverageRequestModeInvalid, fmt::format("unknown mode \"{}\"", mode));
  TARVO_READ(freq, r.ReadFloat32());
  TARVO_READ(b, r.ReadFloat32());
  TARVO_READ(c, r.ReadFloat32());
  TARVO_READ(width, r.ReadInt32());
  TARVO_READ(height, r.ReadInt32());
  m.requestId = id;
  m.location = loc;
  m.antenna = std::move(antenna);
  m.mode = std::move(parsed);
  m.frequencyHz = freq;
  m.valueB = b;
  m.valueC = c;
  m.width = width;
  m.height = height;
  // Looks the mode up once more, which costs little and keeps one set of rules for decoded
  // messages and for those built in code.
  TARVO_CHECK(ValidateCoverageMapRequest(m));
  return m;
}

}  // namespace tarvo
