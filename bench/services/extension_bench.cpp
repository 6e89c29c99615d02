// The extension service beside its parts, in one run: a Reload of 200
// package folders against CatalogLoader::Load of the same packages read
// already; add-on Process through the service's factories (one to five
// add-ons in the engine's chain, a SetControl every 150 ms of audio)
// against the bare LuaAudioAddOn::Process.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/add_on_chain.h"
#include "extensions/runtime/audio_addon.h"
#include "services/extensions/extension_service.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

constexpr int kPackages = 200;
constexpr std::size_t kBlock = 1024;
// 150 ms of 48 kHz audio in 1024-sample blocks.
constexpr int kBlocksPerControlChange = 7;

// Ends the whole run, so that no figures are printed for work that failed. As it does not return,
// callers may use a result straight after their check.
[[noreturn]] void Abort(const std::string& what) {
  std::fprintf(stderr, "bench setup failed: %s\n", what.c_str());
  std::abort();
}

// The index makes each name unique, and SetControl later finds the first add-on as "Gain 0". The
// slider's default of 1 leaves the audio unchanged until a control is set.
std::string AddOnEntry(int i) {
  return "tarvo.addon{name = \"Gain " + std::to_string(i) +
         "\", description = \"g\", controls = {tarvo.controls.slider(\"gain\", {min = 0, max = 2, default = 1})},"
         " process = function(audio, ctx) audio:gain(ctx:controls().gain) end}\n";
}

// A folder of `count` add-on packages, removed with the object.
struct PackageFolder {
  fs::path root;
  explicit PackageFolder(int count) {
    // The process id keeps parallel runs apart and the count keeps folders of different size
    // apart. Ids are reused, though, so a leftover folder is removed before filling.
    root = fs::temp_directory_path() / ("tarvo-ext-bench-" + std::to_string(::getpid()) + "-" + std::to_string(count));
    fs::remove_all(root);
    for (int i = 0; i < count; ++i) {
      const fs::path dir = root / ("pkg-" + std::to_string(i));
      fs::create_directories(dir);
      // The stream is a temporary: it closes at the end of the statement, so the manifest is fully
      // written before anything scans the folder.
      std::ofstream(dir / "extension.properties")
          << "id=bench.p" << i << "\nname=P" << i << "\nversion=1.0.0\napi=1\nentry=init.lua\ntypes=audio_addon\n"
          << "description=d\n";
      std::ofstream(dir / "init.lua") << AddOnEntry(i);
    }
  }
  ~PackageFolder() { fs::remove_all(root); }
};

void BM_Reload200(benchmark::State& state) {
  PackageFolder folder(kPackages);
  EventEmitter emitter;
  // The lambda refers to the folder, which is declared first and therefore outlives the service.
  // The path is handed over afresh on each call.
  ExtensionService ext(emitter, [&] { return Result<std::string>(folder.root.string()); });
  for (auto _ : state)
    if (!ext.Reload()) Abort("reload");
}
BENCHMARK(BM_Reload200)->Unit(benchmark::kMillisecond);

// Serves packages already in memory, so that loading does no scan of the disk. Packages returns by
// value, so the copy of the whole list is part of each timed Load.
class ListSource final : public PackageSource {
 public:
  explicit ListSource(std::vector<InstalledPackage> p) : packages_(std::move(p)) {}
  Result<std::vector<InstalledPackage>> Packages() override { return packages_; }

 private:
  std::vector<InstalledPackage> packages_;
};

void BM_CatalogLoad200(benchmark::State& state) {
  PackageFolder folder(kPackages);
  auto packages = FolderPackageSource(folder.root.string());
  if (!packages) Abort("scan");
  ListSource source(std::move(*packages));
  for (auto _ : state) {
    // A new loader per iteration keeps anything a loader might hold from one Load out of the next.
    CatalogLoader loader(source);
    auto catalog = loader.Load();
    if (!catalog) Abort("load");
    benchmark::DoNotOptimize(catalog->addOns.data());
  }
}
BENCHMARK(BM_CatalogLoad200)->Unit(benchmark::kMillisecond);

void BM_AddOnChainThroughFactories(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  PackageFolder folder(count);
  EventEmitter emitter;
  ExtensionService ext(emitter, [&] { return Result<std::string>(folder.root.string()); });
  AddOnChain chain;
  for (auto& factory : ext.EnabledAddonFactories()) {
    auto processor = factory->NewProcessor(48000);
    if (!processor) Abort(processor.error().message);
    chain.Append(factory->Name(), std::move(*processor));
  }
  // A package that yielded no factory would leave a shorter chain and a flattering figure, so the
  // length is checked before timing.
  if (chain.Size() != static_cast<std::size_t>(count)) Abort("chain");
  std::vector<float> block(kBlock, 0.25f);
  int blocks = 0;
  for (auto _ : state) {
    // Seven blocks are 7168 samples, or 149.3 ms at 48 kHz. Seven is odd, so the multiples
    // alternate between odd and even: block 7 sets 0.999, block 14 sets 1.0, and every call brings
    // a different value.
    if (++blocks % kBlocksPerControlChange == 0)
      if (!ext.SetControl("Gain 0", "gain", Json(blocks % 2 == 0 ? 1.0 : 0.999))) Abort("set control");
    chain.Process(block, block.size());
    benchmark::DoNotOptimize(block.data());
  }
  // The rate is samples per second, and kInvert turns it into seconds per sample. With 1000
  // iterations in 2.048 ms that is 2.048 ms / 1,024,000 = 2 ns, shown with the library's unit
  // prefix.
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  chain.Close();
}
BENCHMARK(BM_AddOnChainThroughFactories)->DenseRange(1, 5);

void BM_BareAddOnProcess(benchmark::State& state) {
  // The same script text as package 0 of the folder, held in memory, so both benchmarks run the
  // same Lua code.
  auto files = std::make_shared<const PackageFiles>(PackageFiles{{"init.lua", AddOnEntry(0)}});
  auto packages = std::make_shared<ScriptPackages>();
  packages->emplace("bench.p0", ScriptPackage{"bench.p0", "init.lua", files, {}, {}});
  AddOnDef def;
  def.name = "Gain 0";
  auto store = std::make_shared<ControlStore>();
  // The script reads this value on every call through ctx:controls().gain. It is set once and
  // stays put during the loop, while the chain benchmark keeps changing its own.
  store->Set("gain", 1.0);
  auto addon = NewLuaAudioAddOn(packages, "bench.p0", "init.lua", def, store, 48000);
  if (!addon) Abort(addon.error().message);
  std::vector<float> block(kBlock, 0.25f);
  for (auto _ : state) {
    if (!(*addon)->Process(block)) Abort("process");
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["ns_per_sample"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlock),
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  IgnoreError((*addon)->Close(), "the benchmark is over");
}
BENCHMARK(BM_BareAddOnProcess);

}  // namespace
}  // namespace tarvo
