// Tagged-field codec of the transmitter configuration.
#include "protocol/tx_config_codec.h"

#include <array>
#include <bitset>

#include "protocol/records.h"
#include "protocol/wire_util.h"

namespace tarvo {
namespace {

using F = TransmitterField;

constexpr uint8_t Tag(F f) { return uint8_t(f); }

// The display name: the same byte limit and UTF-8 check as the
// enumerated texts, any value accepted.
Result<std::string> ReadTaggedText(std::string_view field, const Bytes& value) {
  return ParseEnumField<std::string>(field, value,
                                     [](std::string_view text) { return std::pair(std::string(text), true); });
}

}  // namespace

// Unlike WriteUTF, this puts a count from WriteCount before the text and copies its bytes as they
// are, with no modified UTF-8.
void WriteTaggedString(StreamWriter& w, uint8_t tag, std::string_view text) {
  w.WriteUint8(tag);
  WriteCount(w, text.size());
  w.WriteRaw(text);
}

// The length goes before the value so that a reader can step over a tag it does not know. Tag 5
// with 7'100'000 gives 05, 00 00 00 04, 4A D8 AC C0.
void WriteTaggedFloat32(StreamWriter& w, uint8_t tag, float v) {
  w.WriteUint8(tag);
  w.WriteInt32(4);
  w.WriteFloat32(v);
}

void WriteTaggedInt32(StreamWriter& w, uint8_t tag, int64_t v) {
  w.WriteUint8(tag);
  w.WriteInt32(4);
  w.WriteInt32(WireInt32(v));
}

void WriteTransmitterConfig(StreamWriter& w, const TransmitterConfig& c) {
  // The reader loops exactly this many times, so the number must match the fields written below:
  // 13 single ones and kKnobCount knobs. Adding a field means changing both.
  w.WriteUint8(kTransmitterFieldCount);
  WriteTaggedString(w, Tag(F::Name), c.Name);
  w.WriteUint8(Tag(F::Location));
  // The length is fixed in advance, so WriteGeoLocation has to write exactly 24 bytes; any other
  // size would shift every field after it.
  w.WriteInt32(24);
  WriteGeoLocation(w, c.Location);
  // The antenna's length is known only once it is encoded.
  Bytes antenna;
  VectorSink sink(antenna);
  StreamWriter aw(sink);
  WriteAntennaSpec(aw, c.Antenna);
  // `aw` holds its own error, which would be lost with it. Handing it to `w` stops the remaining
  // writes and lets the caller see the failure.
  if (aw.Err()) w.Fail(*aw.Err());
  w.WriteUint8(Tag(F::Antenna));
  WriteCount(w, antenna.size());
  w.WriteRaw(antenna);
  WriteTaggedString(w, Tag(F::Mode), c.Mode.Text());
  WriteTaggedFloat32(w, Tag(F::FrequencyHz), c.FrequencyHz);
  WriteTaggedFloat32(w, Tag(F::PowerWatts), c.PowerWatts);
  WriteTaggedString(w, Tag(F::Source), c.Source.Text());
  WriteTaggedInt32(w, Tag(F::SampleRate), c.SampleRate);
  WriteTaggedFloat32(w, Tag(F::Gain), c.Gain);
  WriteTaggedFloat32(w, Tag(F::BandwidthHz), c.BandwidthHz);
  WriteTaggedFloat32(w, Tag(F::LowCutHz), c.LowCutHz);
  WriteTaggedFloat32(w, Tag(F::ToneHz), c.ToneHz);
  WriteTaggedFloat32(w, Tag(F::Fraction), c.Fraction);
  KnobValues knobs = c.KnobFigures();
  for (std::size_t i = 0; i < kKnobCount; ++i) WriteTaggedFloat32(w, uint8_t(kFirstKnobField + i), knobs[i]);
}

// Accepts the fields in any order and lets the last one win when a tag repeats. Tags 1 to 13 must
// all occur, while knobs may be left out.
Result<TransmitterConfig> ReadTransmitterConfig(StreamReader& r) {
  TARVO_READ(count, r.ReadUint8());
  // The fields as read, built once every one has been seen.
  TransmitterFields c{};
  // Set before the loop, so a knob that is not sent keeps its default.
  c.knobs = DefaultKnobValues();
  std::bitset<kFirstKnobField> seen;  // tags 1..13
  uint64_t total = 0;
  for (unsigned i = 0; i < count; ++i) {
    TARVO_READ(tag, r.ReadUint8());
    TARVO_READ(len, r.ReadInt32());
    // As unsigned, a negative length becomes at least 2147483648, so the upper limit below deals
    // with it too.
    auto ulen = uint32_t(len);
    if (ulen > kMaxTaggedBytes || total + ulen > kMaxTaggedBytes)
      return Fail(kConfigValueTooLong,
                  fmt::format("configuration value of {} bytes under tag {} is over the limit of {} bytes", len,
                              unsigned(tag), kMaxTaggedBytes));
    // The limit covers the sum of all values, not just each one, and repeated and unknown tags
    // count as well.
    total += ulen;
    // The value is taken whole before it is parsed, so the stream already stands at the next tag.
    // A number sent with 6 bytes uses the first 4 and drops the rest; one with 2 bytes fails
    // within its own value.
    TARVO_READ(value, ReadBytesGrowing(r, ulen));
    MemorySource src(value);
    StreamReader vr(src);
    // The range test is needed because bitset::set throws for a position outside the set, and knob
    // tags lie beyond it.
    if (tag >= 1 && tag < kFirstKnobField) seen.set(tag);
    switch (F(tag)) {
      case F::Name: {
        TARVO_READ(name, ReadTaggedText("display name", value));
        c.name = std::move(name);
        break;
      }
      case F::Location: {
        TARVO_READ(loc, ReadGeoLocation(vr));
        c.location = loc;
        break;
      }
      case F::Antenna: {
        TARVO_READ(antenna, ReadAntennaSpec(vr));
        c.antenna = std::move(antenna);
        break;
      }
      case F::Mode: {
        TARVO_READ(mode, ParseEnumField<EmissionMode>("modulation", value, ParseEmissionMode));
        c.mode = std::move(mode);
        break;
      }
      case F::Source: {
        TARVO_READ(source, ParseEnumField<SourceKind>("source kind", value, ParseSourceKind));
        c.source = std::move(source);
        break;
      }
      case F::SampleRate: {
        TARVO_READ(rate, vr.ReadInt32());
        c.sample_rate = rate;
        break;
      }
      default: {
        if (tag >= kFirstKnobField && tag <= kTransmitterFieldCount) {
          TARVO_READ(v, vr.ReadFloat32());
          // Mirrors the writer's numbering: the first knob tag maps to index 0, the next to 1.
          c.knobs[tag - kFirstKnobField] = v;
        } else if (auto member = FloatFieldMember(tag)) {
          TARVO_READ(v, vr.ReadFloat32());
          c.*member = v;
        }
        // Any other tag is someone else's later field: its bytes are read.
        break;
      }
    }
  }
  // Bit 0 is filled in only so that all() can answer for tags 1 to 13.
  seen.set(0);  // there is no tag 0
  if (!seen.all()) {
    std::string missing;
    for (int t = 1; t < kFirstKnobField; ++t)
      if (!seen.test(t)) missing += (missing.empty() ? "" : ", ") + std::to_string(t);
    return Fail(kConfigMissingFields, fmt::format("transmitter configuration lacks fields {}", missing));
  }
  // Runs only after the loop, when every required field is present.
  auto cfg = ValidateTransmitterConfig(c);
  if (!cfg) return Fail(std::move(cfg.error()).Wrap("transmitter configuration"));
  return std::move(*cfg);
}

}  // namespace tarvo
