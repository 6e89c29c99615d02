// Benchmarks of catalog loading and require: a load of 200 small packages
// (a reload blocks its caller) against the same entries run bare in fresh
// states, so the ratio is the loader's own cost; and a cached require
// against a plain function call.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "extensions/host/api_table.h"
#include "extensions/host/catalog_loader.h"
#include "extensions/host/lua_test_support.h"
#include "extensions/host/module_resolver.h"

namespace tarvo {
namespace {

constexpr int kPackages = 200;

std::string Entry(int i) {
  return "local level = 0.5\n"
         "tarvo.addon{name = 'Gain " +
         std::to_string(i) +
         "', description = 'a small add-on',\n"
         "  controls = {tarvo.controls.slider('gain_db', {label = 'Gain', unit = 'dB', min = -18, max = 18, step = "
         "0.5}),\n"
         "              tarvo.controls.choice('mode', {options = {'soft', 'hard'}})},\n"
         "  process = function(audio) audio:gain(level) end}\n";
}

class FixedSource : public PackageSource {
 public:
  FixedSource() {
    for (int i = 0; i < kPackages; ++i) {
      InstalledPackage p;
      p.folder = "example-gain-" + std::to_string(i);
      p.manifest.ID = "example.gain-" + std::to_string(i);
      p.manifest.Version = "1.0.0";
      p.manifest.API = 1;
      p.manifest.Entry = "init.lua";
      p.manifest.Types = {ExtensionKind("AUDIO_ADDON")};
      p.files = std::make_shared<const PackageFiles>(PackageFiles{{"init.lua", Entry(i)}});
      packages_.push_back(std::move(p));
    }
  }
  Result<std::vector<InstalledPackage>> Packages() override { return packages_; }
  const std::vector<InstalledPackage>& All() const { return packages_; }

 private:
  std::vector<InstalledPackage> packages_;
};

void BM_CatalogLoad200(benchmark::State& state) {
  FixedSource source;
  CatalogLoader loader(source);
  for (auto _ : state) {
    auto catalog = loader.Load();
    if (!catalog || catalog->addOns.size() != kPackages) {
      std::fprintf(stderr, "load failed\n");
      std::abort();
    }
    benchmark::DoNotOptimize(catalog);
  }
}
BENCHMARK(BM_CatalogLoad200)->Unit(benchmark::kMillisecond);

// The same 200 entries, each in a fresh sandbox with only the tarvo table
// (which they need to register): no sorting, checks, require or catalog.
void BM_BareEntries200(benchmark::State& state) {
  FixedSource source;
  for (auto _ : state) {
    for (const InstalledPackage& p : source.All()) {
      RegistrationCollector collector;
      ScriptBudget budget;
      LuaState lua = *OpenSandboxLibraries();
      RegisterApiTable(lua.Get(), collector);
      auto run = RunChunkWithBudget(lua.Get(), budget, "entry", budget_figures::kEntryChunk, "@bench/init.lua",
                                    p.files->at("init.lua"));
      if (!run || collector.addOns.size() != 1) std::abort();
      benchmark::DoNotOptimize(collector);
    }
  }
}
BENCHMARK(BM_BareEntries200)->Unit(benchmark::kMillisecond);

constexpr int kCallsPerRun = 10'000;

// `code` loops kCallsPerRun times; reported per call.
void RunLoop(benchmark::State& state, const std::string& setup, const std::string& loop) {
  test::Sandbox box;
  auto packages = std::make_shared<ScriptPackages>();
  ScriptPackage own{"example.bench",
                    "init.lua",
                    std::make_shared<const PackageFiles>(PackageFiles{{"m.lua", "return {value = 1}"}}),
                    {},
                    {}};
  packages->emplace(own.id, own);
  InstallRequire(box.L(), own, packages);
  if (!box.Eval(setup)) std::abort();
  const std::string code = "for i = 1, " + std::to_string(kCallsPerRun) + " do " + loop + " end";
  for (auto _ : state) {
    auto r = box.Eval(code, 0);
    if (!r) std::abort();
  }
  state.SetItemsProcessed(state.iterations() * kCallsPerRun);
}

void BM_RequireCached(benchmark::State& state) { RunLoop(state, "require('m')", "local m = require('m')"); }
BENCHMARK(BM_RequireCached);

void BM_PlainCall(benchmark::State& state) {
  RunLoop(state, "local t = {value = 1} function get() return t end", "local m = get()");
}
BENCHMARK(BM_PlainCall);

}  // namespace
}  // namespace tarvo
