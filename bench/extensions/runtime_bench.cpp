// Benchmarks of the extension runtime, each beside a peer in the same run:
// a Modulate with an empty process against a bare budgeted call; per-sample
// callbacks (ctx:generate) against the same sine looped inside process;
// ctx:controls() with 10 controls; audio:map against audio:gain; a 4096²
// PNG load against stb alone; Resize against stb's Catmull-Rom resize.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <stb_image.h>
#include <stb_image_resize.h>
#include <stb_image_write.h>

#include "extensions/host/lua_test_support.h"
#include "extensions/runtime/audio_addon.h"
#include "extensions/runtime/lua_modulator.h"
#include "extensions/runtime/media_input.h"
#include "extensions/runtime/runner_test_support.h"

namespace tarvo {
namespace {

// One source registers every script measured in this file, and Start and RunAddOn pick theirs by
// name, so a name changed here must change at its caller too. "Loop" puts the ctx methods and
// math.sin in locals first, so its loop pays for the calls and the arithmetic but not for a table
// look-up per sample.
constexpr const char* kPackage = R"(
local w = 2 * math.pi * 1000
tarvo.modulation{name = "Empty", process = function(ctx) end}
tarvo.modulation{name = "Generate", process = function(ctx)
  ctx:generate(function(i, t) return math.sin(w * t) end) end}
tarvo.modulation{name = "Loop", process = function(ctx)
  local n, t0, dt, sin, iq = ctx:n(), ctx:time(), 1 / ctx:rate(), math.sin, ctx.iq
  for i = 0, n - 1 do iq(ctx, i, sin(w * (t0 + i * dt)), 0) end end}
tarvo.modulation{name = "Controls", process = function(ctx) local c = ctx:controls() end}
tarvo.addon{name = "Map", process = function(audio) audio:map(function(x) return x * 0.5 end) end}
tarvo.addon{name = "Gain", process = function(audio) audio:gain(0.5) end}
)";

// The default argument is evaluated anew on each call, so benchmarks that pass no store never
// share one. A setup failure ends the whole program, since nothing after it could be measured.
std::unique_ptr<LuaModulator> Start(const char* name, SharedControlStore store = std::make_shared<ControlStore>()) {
  ModulationDef def;
  def.name = name;
  auto m = StartLuaModulator(test::OnePackage(kPackage), "pkg", "init.lua", def, 2'000'000, std::move(store), {});
  if (!m) {
    std::fprintf(stderr, "bench setup failed: %s\n", m.error().message.c_str());
    std::abort();
  }
  // The result wrapper holds a move-only pointer, so ownership has to be moved out of it.
  return std::move(*m);
}

// Both buffers are allocated before the timed loop and reused, and every iteration passes Modulate
// the same arguments.
void RunBlocks(benchmark::State& state, LuaModulator& m, std::int64_t n) {
  std::vector<float> i(static_cast<std::size_t>(n)), q(static_cast<std::size_t>(n));
  std::int64_t failed = 0;
  for (auto _ : state) {
    Status st = m.Modulate({}, 0, 2'000'000, i, q, n);
    // A failed block is counted rather than stopping the run, so a nonzero failed_blocks means the
    // timings also cover calls that did not succeed.
    failed += st ? 0 : 1;
    benchmark::DoNotOptimize(i.data());
  }
  state.counters["failed_blocks"] = static_cast<double>(failed);
  // kIsRate divides the sample count by the measured time and kInvert turns that over into seconds
  // per sample: 1,024,000 samples in 1.024 ms give 1e-9, which the console shows with an n suffix.
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * n),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ModulateEmptyProcess(benchmark::State& state) {
  auto m = Start("Empty");
  RunBlocks(state, *m, 1024);
}
BENCHMARK(BM_ModulateEmptyProcess);

// The peer: one budgeted call of an empty function with one argument.
void BM_BareCallWithBudget(benchmark::State& state) {
  test::Sandbox box;
  (void)box.Eval("function f(ctx) end return 0");
  for (auto _ : state) {
    lua_getglobal(box.L(), "f");
    // The nil fills the ctx parameter, which f never reads, so this loop carries no cost of making
    // a context.
    lua_pushnil(box.L());
    auto r = CallWithBudget(box.L(), box.budget, "process", budget_figures::kProcess, 1, 0);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_BareCallWithBudget);

void BM_GenerateSine(benchmark::State& state) {
  auto m = Start("Generate");
  RunBlocks(state, *m, state.range(0));
}
BENCHMARK(BM_GenerateSine)->Arg(1024)->Arg(16384)->Arg(32768);

void BM_LoopedSineInProcess(benchmark::State& state) {
  auto m = Start("Loop");
  RunBlocks(state, *m, state.range(0));
}
// Compare ns_per_sample with BM_GenerateSine at equal sizes; its 16384 run has no partner here.
BENCHMARK(BM_LoopedSineInProcess)->Arg(1024)->Arg(32768);

void BM_Controls10(benchmark::State& state) {
  auto store = std::make_shared<ControlStore>();
  for (int k = 0; k < 10; ++k) store->Set("control_" + std::to_string(k), static_cast<double>(k));
  auto m = Start("Controls", store);
  // With one sample per block, ns_per_sample is the time of a whole call.
  RunBlocks(state, *m, 1);
}
BENCHMARK(BM_Controls10);

void RunAddOn(benchmark::State& state, const char* name) {
  AddOnDef def;
  def.name = name;
  auto a =
      NewLuaAudioAddOn(test::OnePackage(kPackage), "pkg", "init.lua", def, std::make_shared<ControlStore>(), 48000);
  if (!a) std::abort();
  std::vector<float> block(1024, 0.25f);
  for (auto _ : state) {
    benchmark::DoNotOptimize((*a)->Process(block));
    // Both scripts halve their input. If Process writes into block, 0.25 would shrink to denormals
    // after about 125 passes and then to zero, changing what is timed. The refill is timed too,
    // equally for both add-ons.
    std::fill(block.begin(), block.end(), 0.25f);
  }
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * 1024),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
void BM_AudioMap(benchmark::State& state) { RunAddOn(state, "Map"); }
void BM_AudioGain(benchmark::State& state) { RunAddOn(state, "Gain"); }
BENCHMARK(BM_AudioMap);
BENCHMARK(BM_AudioGain);

// A 4096² photograph-like PNG (gradients and noise), made once.
const std::string& LargePng() {
  // The picture is built on the first call; callers take the reference before their timed loop, so
  // encoding is not measured.
  static const std::string png = [] {
    const int side = 4096;
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(side) * side * 4);
    std::uint32_t noise = 12345;
    for (std::size_t p = 0; p < rgba.size() / 4; ++p) {
      // Unsigned arithmetic wraps by definition, and the fixed seed yields the same picture on
      // every run.
      noise = noise * 1664525u + 1013904223u;
      const auto x = static_cast<int>(p % side), y = static_cast<int>(p / side);
      // The shift leaves noise of 0 to 15. At the right edge the sum can pass 255 and wraps: 4095
      // / 16 + 15 = 270 is stored as 14.
      rgba[p * 4 + 0] = static_cast<std::uint8_t>(x / 16 + (noise >> 28));
      rgba[p * 4 + 1] = static_cast<std::uint8_t>(y / 16);
      rgba[p * 4 + 2] = static_cast<std::uint8_t>((x + y) / 32);
      rgba[p * 4 + 3] = 255;
    }
    std::string out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
        &out, side, side, 4, rgba.data(), side * 4);
    return out;
  }();
  return png;
}

void BM_LoadPng4096(benchmark::State& state) {
  const std::string& png = LargePng();
  for (auto _ : state) benchmark::DoNotOptimize(DecodeImageInput("large.png", png));
}
BENCHMARK(BM_LoadPng4096)->Unit(benchmark::kMillisecond);

void BM_StbLoadPng4096(benchmark::State& state) {
  const std::string& png = LargePng();
  for (auto _ : state) {
    int w = 0, h = 0, c = 0;
    stbi_uc* p = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(png.data()), static_cast<int>(png.size()), &w,
                                       &h, &c, 4);
    benchmark::DoNotOptimize(p);
    // Freed on every pass, or each iteration would keep another 64 MiB; the release is part of the
    // measured time.
    stbi_image_free(p);
  }
}
BENCHMARK(BM_StbLoadPng4096)->Unit(benchmark::kMillisecond);

const ImageInput& LargeImage() {
  // Decoded once and shared by both resize benchmarks, so neither times the decoding.
  static const ImageInput image = *DecodeImageInput("large.png", LargePng());
  return image;
}

void BM_Resize4096To160x120(benchmark::State& state) {
  const ImageInput& image = LargeImage();
  for (auto _ : state) benchmark::DoNotOptimize(image.Resize(160, 120));
}
BENCHMARK(BM_Resize4096To160x120)->Unit(benchmark::kMillisecond);

void BM_StbResize4096To160x120(benchmark::State& state) {
  const ImageInput& image = LargeImage();
  std::vector<std::uint8_t> out(160 * 120 * 4);
  for (auto _ : state) {
    // Strides of 0 mean tightly packed rows, and 4 and 3 are the channel count and the index of
    // alpha. The sizes are literals, so they must match the side used in LargePng.
    stbir_resize(image.pixels.data(), 4096, 4096, 0, out.data(), 160, 120, 0, STBIR_TYPE_UINT8, 4, 3,
                 STBIR_FLAG_ALPHA_PREMULTIPLIED, STBIR_EDGE_CLAMP, STBIR_EDGE_CLAMP, STBIR_FILTER_CATMULLROM,
                 STBIR_FILTER_CATMULLROM, STBIR_COLORSPACE_LINEAR, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_StbResize4096To160x120)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvo
