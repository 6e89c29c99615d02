// Throughput of the protocol codec on its hot and its biggest messages.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <vector>

#include "protocol/health_downlink.h"
#include "protocol/registry.h"
#include "protocol/session_uplink.h"
#include "protocol/world_downlink.h"

namespace tarvo {
namespace {

// The sine peaks at 0.9, so no sample leaves [-0.9, 0.9]. That bound is the 0.9f given to
// WriteCompactIqBody below and the 0.9 in the compact reference loops; change them together. The
// values depend on the index alone, so each run encodes identical data.
std::vector<float> Samples(std::size_t n) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i) s[i] = 0.9f * std::sin(float(i) * 0.013f);
  return s;
}

// A sink that keeps its buffer between iterations, like a connection's
// buffered writer between flushes.
struct ReusedSink final : ByteSink {
  // Callers clear this between iterations; clear() drops the size but keeps the allocation, so
  // after the first frame no growth of the buffer is timed.
  Bytes out;
  Status Write(std::span<const uint8_t> b) override {
    out.insert(out.end(), b.begin(), b.end());
    return {};
  }
  // Grows the buffer first and then points at the start of the new tail: with 5 bytes held and n =
  // 4, the size becomes 9 and the result is data() + 5. The pointer holds until the next Write or
  // Extend, since either may reallocate.
  uint8_t* Extend(std::size_t n) override {
    out.resize(out.size() + n);
    return out.data() + out.size() - n;
  }
};

void BM_EncodePlainFrame(benchmark::State& state) {
  auto samples = Samples(std::size_t(state.range(0)));
  ReusedSink sink;
  for (auto _ : state) {
    // Clearing at the start, not the end, leaves the last frame in the sink after the loop, where
    // its size serves as the bytes per iteration. Without it frames would pile up and both memory
    // and the byte rate would be wrong.
    sink.out.clear();
    StreamWriter w(sink);
    WritePlainIqBody(w, samples);
    benchmark::DoNotOptimize(sink.out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sink.out.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncodePlainFrame)->Arg(1024)->Arg(65536);

void BM_EncodeCompactFrame(benchmark::State& state) {
  auto samples = Samples(std::size_t(state.range(0)));
  ReusedSink sink;
  for (auto _ : state) {
    sink.out.clear();
    StreamWriter w(sink);
    WriteCompactIqBody(w, samples, 0.9f);
    benchmark::DoNotOptimize(sink.out.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sink.out.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncodeCompactFrame)->Arg(1024)->Arg(65536);

// A frame through the registry: encoded whole into the scratch buffer,
// then handed to the sink.
void BM_RegistryWritePlainFrame(benchmark::State& state) {
  // Built once before the loop, so generating the samples is not timed.
  WireMessage msg(IqBlockMsg{Samples(65536)});
  ReusedSink sink;
  for (auto _ : state) {
    sink.out.clear();
    benchmark::DoNotOptimize(UplinkRegistry().Write(sink, msg));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sink.out.size()));
}
BENCHMARK(BM_RegistryWritePlainFrame);

// One body times both formats: the flag picks the writer that prepares the input, while the timed
// part is the same IqBlockMsg::Read, which gets no hint from here and must tell the formats apart
// by the body.
template <bool kCompact>
void BM_DecodeFrame(benchmark::State& state) {
  auto samples = Samples(std::size_t(state.range(0)));
  Bytes body;
  VectorSink sink(body);
  StreamWriter w(sink);
  if (kCompact)
    WriteCompactIqBody(w, samples, 0.9f);
  else
    WritePlainIqBody(w, samples);
  for (auto _ : state) {
    // Reading uses up the source, so every iteration needs a new source and reader over the same
    // bytes.
    MemorySource src(body);
    StreamReader r(src);
    auto m = IqBlockMsg::Read(r);
    benchmark::DoNotOptimize(m->samples.data());
  }
  // Bytes are counted in encoded form and items in samples, so compare the two formats by items;
  // their byte rates refer to bodies of different size.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecodeFrame<false>)->Name("BM_DecodePlainFrame")->Arg(1024)->Arg(65536);
BENCHMARK(BM_DecodeFrame<true>)->Name("BM_DecodeCompactFrame")->Arg(1024)->Arg(65536);

// Reference loops for the sample frames, each from a preallocated input to
// a preallocated output: the plain frame's big-endian byte swap both ways,
// and the compact frame's scalar quantise and its scaled widening back.
void BM_EncodePlainReference(benchmark::State& state) {
  auto samples = Samples(std::size_t(state.range(0)));
  Bytes out(4 * samples.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // The swap works on the integer bits, so no float ever holds the scrambled pattern. On a
      // little-endian host 1.0f is 0x3F800000, and after the swap its bytes lie in memory as 3F 80
      // 00 00.
      const uint32_t v = __builtin_bswap32(std::bit_cast<uint32_t>(samples[i]));
      std::memcpy(&out[4 * i], &v, 4);
    }
    benchmark::DoNotOptimize(out.data());
    // DoNotOptimize makes the pointer escape, and ClobberMemory makes the compiler assume the
    // memory behind it is read. Together they keep the stores of every pass from being dropped as
    // dead.
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncodePlainReference)->Arg(1024)->Arg(65536);

void BM_DecodePlainReference(benchmark::State& state) {
  auto samples = Samples(std::size_t(state.range(0)));
  Bytes in(4 * samples.size());
  // The samples go in unswapped, so the loop produces byte-reversed patterns, not the sine. It
  // neither branches on the values nor calculates with them, so the work per sample is unaffected.
  std::memcpy(in.data(), samples.data(), in.size());
  std::vector<float> out(samples.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      uint32_t v;
      std::memcpy(&v, &in[4 * i], 4);
      out[i] = std::bit_cast<float>(__builtin_bswap32(v));
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecodePlainReference)->Arg(1024)->Arg(65536);

void BM_EncodeCompactReference(benchmark::State& state) {
  auto samples = Samples(std::size_t(state.range(0)));
  Bytes out(2 * samples.size());
  // Maps the peak 0.9 to 32767. A sample of 0.2 becomes about 7281.56, plus 0.5 is 7282.06, and
  // the cast cuts it to 7282; -0.2 gives -7282.
  const float k = 32767.0f / 0.9f;
  for (auto _ : state) {
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Converting a float outside the int16_t range is undefined, so the clamp must come before
      // the cast. The half added next does no harm at the limits: 32767.5 and -32768.5 truncate
      // back to 32767 and -32768.
      const float x = std::clamp(samples[i] * k, -32768.0f, 32767.0f);
      const auto q = static_cast<int16_t>(x + std::copysign(0.5f, x));
      const uint16_t v = __builtin_bswap16(static_cast<uint16_t>(q));
      std::memcpy(&out[2 * i], &v, 2);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncodeCompactReference)->Arg(1024)->Arg(65536);

void BM_DecodeCompactReference(benchmark::State& state) {
  auto samples = Samples(std::size_t(state.range(0)));
  Bytes in(2 * samples.size());
  // After the swap the first byte of each pair is the high one, so this loop varies the sign and
  // size of the values. The index wraps at 256, and bytes from 128 up give negative samples.
  for (std::size_t i = 0; i < samples.size(); ++i) in[2 * i] = uint8_t(i);
  std::vector<float> out(samples.size());
  // The inverse of the encoder's factor: 32767 comes back as 0.9. The product is formed in double
  // and rounded once, on the way to float.
  const double step = 0.9 / 32767.0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      uint16_t v;
      std::memcpy(&v, &in[2 * i], 2);
      out[i] = float(double(int16_t(__builtin_bswap16(v))) * step);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecodeCompactReference)->Arg(1024)->Arg(65536);

// The fixed prefix has 24 characters and the index is padded to 12 digits, so every identifier has
// the usual 36 characters and is unique. Frequencies stay below 2^24, where a float still holds
// each whole number exactly, so they differ too.
StationListMsg BigStationList() {
  StationListMsg list;
  list.stations.reserve(100'000);
  for (int i = 0; i < 100'000; ++i)
    list.stations.push_back(StationInfo{fmt::format("5f0c6a8e-2d1b-4c3a-9e7f-{:012}", i), fmt::format("W{}", i),
                                        i % 3 == 0, 7.1e6f + float(i), "USB", 100, 40.0 + i * 1e-4, -70.0 - i * 1e-4,
                                        "", 0.0f});
  return list;
}

void BM_EncodeStationList(benchmark::State& state) {
  WireMessage msg(BigStationList());
  ReusedSink sink;
  for (auto _ : state) {
    sink.out.clear();
    benchmark::DoNotOptimize(DownlinkRegistry().Write(sink, msg));
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(sink.out.size()));
  // The literal repeats the number of stations BigStationList makes, and must change with it.
  state.SetItemsProcessed(int64_t(state.iterations()) * 100'000);
}
BENCHMARK(BM_EncodeStationList)->Unit(benchmark::kMillisecond);

void BM_DecodeStationList(benchmark::State& state) {
  Bytes frame;
  VectorSink sink(frame);
  if (!DownlinkRegistry().Write(sink, WireMessage(BigStationList()))) return state.SkipWithError("encode failed");
  for (auto _ : state) {
    MemorySource src(frame);
    StreamReader r(src);
    // A frame from the registry starts with its kind byte. It has to be consumed here, because
    // ReadBody takes the kind as an argument and reads on from the body.
    auto kind = r.ReadUint8();
    auto m = DownlinkRegistry().ReadBody(r, *kind);
    benchmark::DoNotOptimize(m->As<StationListMsg>());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(frame.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * 100'000);
}
BENCHMARK(BM_DecodeStationList)->Unit(benchmark::kMillisecond);

void BM_DecodeHealthReport(benchmark::State& state) {
  HealthReportMsg h;
  h.Status = "running";
  // 4096 transmitters and 4096 receivers make the 8192 items reported at the end.
  h.Transmitters.resize(4096);
  h.Receivers.resize(4096);
  for (auto& t : h.Transmitters) t.Callsign = "W1AW";
  for (auto& r : h.Receivers) r.Callsign = "RX";
  Bytes body;
  VectorSink sink(body);
  StreamWriter w(sink);
  // The message writes its own body without going through a registry, so the loop can call
  // HealthReportMsg::Read at once, with no kind byte to read first.
  h.Write(w);
  for (auto _ : state) {
    MemorySource src(body);
    StreamReader r(src);
    auto m = HealthReportMsg::Read(r);
    benchmark::DoNotOptimize(m->Receivers.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(body.size()));
  state.SetItemsProcessed(int64_t(state.iterations()) * 8192);
}
BENCHMARK(BM_DecodeHealthReport)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvo
