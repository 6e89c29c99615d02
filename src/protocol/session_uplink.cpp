// Session uplink message bodies.
#include "protocol/session_uplink.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "base/text.h"
#include "base/utf8.h"
#include "protocol/records.h"
#include "protocol/tx_config_codec.h"
#include "protocol/wire_util.h"

namespace tarvo {

void StationRecordMsg::Write(StreamWriter& w) const { WriteStationRecord(w, record); }

Result<StationRecordMsg> StationRecordMsg::Read(StreamReader& r) {
  TARVO_READ(rec, ReadStationRecord(r));
  return StationRecordMsg{std::move(rec)};
}

void TransmitterConfigMsg::Write(StreamWriter& w) const { WriteTransmitterConfig(w, config); }

Result<TransmitterConfigMsg> TransmitterConfigMsg::Read(StreamReader& r) {
  TARVO_READ(cfg, ReadTransmitterConfig(r));
  return TransmitterConfigMsg{std::move(cfg)};
}

// ---- sample blocks ----------------------------------------------------------

void WritePlainIqBody(StreamWriter& w, std::span<const float> samples) {
  WriteCount(w, samples.size());
  WriteFloat32Block(w, samples);
}

namespace {

// Each sample as round(s / step) (halves away from zero) held within
// -32768..32767, big-endian; 0 for a non-finite sample or a scale of 0.
//
// Branch-free so that GCC vectorises it at the baseline (SSE2), with the
// bytes of the std::round formula:
// - The quotient is held before rounding, which gives the same result as
//   holding after (rounding is monotonic and keeps the integer limits),
//   and makes the truncation to int32 safe.
// - The limits are compared with std::isless/isgreater: a plain < may trap
//   on NaN, and under GCC's default -ftrapping-math that keeps the selects
//   as branches.
// - The limits are read at run time: as constants, GCC folds the whole
//   rest of the work for a held sample and moves the unheld work into a
//   branch of its own, and the loop is not vectorised.
// - Rounding: with t = trunc(x), the remainder x - t and its double are
//   exact and within (-2, 2); their truncation is +1 at a half or more, -1
//   at minus a half or less, else 0: std::round's step away from zero.
void QuantiseBigEndian16(std::span<const float> samples, float scale, double step, uint8_t* out) {
  if (scale == 0) {
    std::memset(out, 0, 2 * samples.size());
    return;
  }
  volatile double opaque_low = -32768.0;
  volatile double opaque_high = 32767.0;
  const double low = opaque_low;
  const double high = opaque_high;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const uint32_t bits = std::bit_cast<uint32_t>(samples[i]);
    const uint32_t finite_mask = (bits & 0x7F800000u) == 0x7F800000u ? 0u : ~0u;
    double x = double(std::bit_cast<float>(bits & finite_mask)) / step;
    x = std::isless(x, low) ? low : x;
    x = std::isgreater(x, high) ? high : x;
    const auto t = int32_t(x);
    const auto v = uint16_t(t + int32_t(2.0 * (x - double(t))));
    const auto be = uint16_t((v << 8) | (v >> 8));
    std::memcpy(out + 2 * i, &be, 2);
  }
}

}  // namespace

void WriteCompactIqBody(StreamWriter& w, std::span<const float> samples, float scale) {
  const std::size_t n = samples.size();
  if (n == 0 || n % 2 != 0 || n > std::size_t(kMaxBlockSamples)) {
    w.Fail(Error(kCompactCountInvalid,
                 fmt::format("a compact block needs an even count of 2 to {} values, not {}", kMaxBlockSamples, n)));
    return;
  }
  if (!std::isfinite(scale) || scale < 0) {
    w.Fail(Error(kCompactScaleInvalid, fmt::format("compact block scale {} is not finite and 0 or more", scale)));
    return;
  }
  w.WriteInt32(-int32_t(n));
  w.WriteFloat32(scale);
  const double step = double(scale) / 32767.0;
  if (uint8_t* out = w.Extend(2 * n)) {
    QuantiseBigEndian16(samples, scale, step, out);
    return;
  }
  std::array<uint8_t, 4096> buf;
  std::size_t done = 0;
  while (done < n && !w.Failed()) {
    std::size_t m = std::min(n - done, buf.size() / 2);
    QuantiseBigEndian16(samples.subspan(done, m), scale, step, buf.data());
    w.WriteRaw(std::span<const uint8_t>(buf.data(), 2 * m));
    done += m;
  }
}

Result<IqBlockMsg> IqBlockMsg::Read(StreamReader& r) {
  TARVO_READ(k, r.ReadInt32());
  if (k >= 0) {
    if (k > kMaxBlockSamples)
      return Fail(kSampleCountInvalid,
                  fmt::format("sample block of {} floats is over the limit of {}", k, kMaxBlockSamples));
    TARVO_READ(samples, ReadFloat32Block(r, uint32_t(k)));
    return IqBlockMsg{std::move(samples)};
  }
  const int64_t n = -int64_t(k);
  if (n > kMaxBlockSamples || n % 2 != 0)
    return Fail(kCompactCountInvalid,
                fmt::format("compact sample block count {} is not an even -2 to -{}", k, kMaxBlockSamples));
  TARVO_READ(scale, r.ReadFloat32());
  if (!std::isfinite(scale) || scale < 0)
    return Fail(kCompactScaleInvalid, fmt::format("compact sample block scale {} is not finite and 0 or more", scale));
  const double step = double(scale) / 32767.0;
  const std::size_t bytes = 2 * std::size_t(n);
  if (auto view = r.Borrow(bytes); view.size() == bytes)
    return IqBlockMsg{
        ConvertBlock<2>(view, [step](const uint8_t* p) { return float(double(int16_t(LoadBigEndian16(p))) * step); })};
  IqBlockMsg m;
  m.samples.resize(std::size_t(n));
  std::array<uint8_t, 4096> buf;
  std::size_t done = 0;
  while (done < std::size_t(n)) {
    std::size_t c = std::min(std::size_t(n) - done, buf.size() / 2);
    TARVO_CHECK(r.ReadPart({buf.data(), 2 * c}, 2 * done, bytes));
    for (std::size_t i = 0; i < c; ++i)
      m.samples[done + i] = float(double(int16_t(LoadBigEndian16(&buf[2 * i]))) * step);
    done += c;
  }
  return m;
}

// ---- mode announcement ------------------------------------------------------

void ModeAnnouncementMsg::Write(StreamWriter& w) const {
  w.WriteUTF(name);
  w.WriteUTF(description);
  w.WriteFloat32(bandwidthHz);
}

Result<ModeAnnouncementMsg> ModeAnnouncementMsg::Read(StreamReader& r) {
  TARVO_READ(name, r.ReadUTF());
  TARVO_READ(description, r.ReadUTF());
  TARVO_READ(bandwidth, r.ReadFloat32());
  return NewModeAnnouncementMsg(name, description, bandwidth);
}

Result<ModeAnnouncementMsg> NewModeAnnouncementMsg(std::string_view name, std::string_view description,
                                                   float bandwidthHz) {
  std::string_view n = TrimSpace(name);
  std::string_view d = TrimSpace(description);
  if (n.empty() || RuneCount(n) > kMaxModeNameRunes || HasControlChar(n))
    return Fail(kModeNameInvalid,
                fmt::format("mode name must be 1 to {} characters without control characters", kMaxModeNameRunes));
  if (RuneCount(d) > kMaxModeDescriptionRunes || HasControlChar(d))
    return Fail(kModeDescriptionInvalid,
                fmt::format("mode description must be at most {} characters without control characters",
                            kMaxModeDescriptionRunes));
  if (!std::isfinite(bandwidthHz) || !(bandwidthHz > 0) || bandwidthHz > kMaxModeBandwidthHz)
    return Fail(kModeBandwidthInvalid, "mode bandwidth must be finite, above 0 and at most 10 MHz");
  return ModeAnnouncementMsg{std::string(n), std::string(d), bandwidthHz};
}

// ---- live edit --------------------------------------------------------------

void LiveEditMsg::Write(StreamWriter& w) const {
  if (edits.size() > kMaxLiveEdits) {
    w.Fail(
        Error(kLiveEditTooMany, fmt::format("live update of {} fields; at most {} fit", edits.size(), kMaxLiveEdits)));
    return;
  }
  w.WriteUint8(uint8_t(edits.size()));
  for (const auto& e : edits) {
    w.WriteUint8(e.ID);
    w.WriteInt32(4);
    w.WriteFloat32(e.Value);
  }
}

Result<LiveEditMsg> LiveEditMsg::Read(StreamReader& r) {
  TARVO_READ(count, r.ReadUint8());
  if (count == 0 || count > kMaxLiveEdits)
    return Fail(kLiveEditCountInvalid, fmt::format("live update field count {} is not 1 to {}", count, kMaxLiveEdits));
  LiveEditMsg m;
  for (unsigned i = 0; i < count; ++i) {
    TARVO_READ(id, r.ReadUint8());
    TARVO_READ(len, r.ReadInt32());
    if (uint32_t(len) > kMaxLiveEditFieldBytes)
      return Fail(kLiveEditFieldLengthInvalid,
                  fmt::format("live update field length {} is over the limit of {}", len, kMaxLiveEditFieldBytes));
    if (len == 4) {
      TARVO_READ(v, r.ReadFloat32());
      m.edits.push_back({id, v});
    } else {
      TARVO_CHECK(r.Skip(len));
    }
  }
  if (m.edits.empty()) return Fail(kLiveEditNoValue, "live update carries no 4-byte value");
  return m;
}

Result<LiveEditMsg> NewLiveEditMsg(std::vector<LiveEditField> edits) {
  if (edits.empty()) return Fail(kLiveEditEmpty, "live update without fields");
  if (edits.size() > kMaxLiveEdits)
    return Fail(kLiveEditTooMany,
                fmt::format("live update of {} fields; at most {} are allowed", edits.size(), kMaxLiveEdits));
  return LiveEditMsg{std::move(edits)};
}

}  // namespace tarvo
