// Cost of the reference data's builders and look-ups.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>
#include <vector>

#include "reference/catalog_listing.h"
#include "reference/display_name.h"
#include "reference/emission_mode.h"
#include "reference/transmitter_config.h"
#include "reference/uuid.h"

namespace tarvo {
namespace {

// The fields of one listing as the protocol reader holds them just before
// it builds the listing: the largest a catalog message may carry.
struct ListingInput {
  std::string kind = "extension";
  std::string name = "Signal tools";
  std::string description = std::string(200, 'd');
  std::string author = "someone";
  std::vector<ExtensionKind> types;
  std::vector<std::string> categories;
  std::vector<ExtensionDependency> deps;
};

// Fills every list to its kCatalogMax limit, taken from the constants so that the input follows a
// changed limit. Categories and dependencies carry their index and are distinct; the types all
// hold the same text.
ListingInput WorstCaseListing() {
  ListingInput in;
  for (std::size_t i = 0; i < kCatalogMaxTypes; ++i) in.types.emplace_back("MODULATION");
  for (std::size_t i = 0; i < kCatalogMaxCategories; ++i) in.categories.push_back(fmt::format("category-{}", i));
  for (std::size_t i = 0; i < kCatalogMaxDependencies; ++i)
    in.deps.push_back({fmt::format("example.dependency-{}", i), "^1.2.3"});
  return in;
}

// The reader moves its freshly read lists in; the builder must not copy
// them again. Inputs are made outside the timed region in batches.
void BM_ValidateCatalogListingMoved(benchmark::State& state) {
  const ListingInput model = WorstCaseListing();
  // Pausing and resuming the timer has a cost of its own; with 256 inputs per refill it falls on
  // one iteration in 256.
  constexpr std::size_t kBatch = 256;
  std::vector<ListingInput> batch;
  // Starting at kBatch makes the first iteration fill the batch, which is still empty at that
  // point.
  std::size_t next = kBatch;
  for (auto _ : state) {
    if (next == kBatch) {
      state.PauseTiming();
      // The previous round left these elements moved from. Assigning the model again restores all
      // of them, so no iteration measures a listing whose strings and lists are already gone.
      batch.assign(kBatch, model);
      next = 0;
      state.ResumeTiming();
    }
    ListingInput& in = batch[next++];
    // Each element is used for one call, since the moves leave its contents unspecified. The kind
    // is passed without a move here as well as in the copying benchmark, so it adds no difference
    // between the two.
    auto l = ValidateCatalogListing(7, in.kind, std::move(in.name), std::move(in.description), std::move(in.author), 12,
                                    34567, std::move(in.types), std::move(in.categories), "a", "b", std::move(in.deps),
                                    1, 1'700'000'000'000);
    benchmark::DoNotOptimize(l);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValidateCatalogListingMoved);

// A caller that keeps its lists pays one deep copy of each.
void BM_ValidateCatalogListingCopied(benchmark::State& state) {
  // Being const, the input cannot be moved from, so one object serves every iteration unchanged
  // and no batch is needed.
  const ListingInput in = WorstCaseListing();
  for (auto _ : state) {
    auto l = ValidateCatalogListing(7, in.kind, in.name, in.description, in.author, 12, 34567, in.types, in.categories,
                                    "a", "b", in.deps, 1, 1'700'000'000'000);
    benchmark::DoNotOptimize(l);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ValidateCatalogListingCopied);

void BM_ValidateTransmitterConfig(benchmark::State& state) {
  // Designated initialisers have to follow the order in which TransmitterFields declares its
  // members, and one left out silently takes its default.
  const TransmitterFields fields{.name = "  N0CALL  ",
                                 .location = {45, -93, 0},
                                 .antenna = {AntennaType::DIPOLE, 10, 90, 0.5f, 20, ""},
                                 .mode = EmissionMode::USB,
                                 .frequency_hz = 4'625'000,
                                 .power_watts = 100,
                                 .source = SourceKind::AUDIO_STREAM,
                                 .sample_rate = 48'000,
                                 .gain = 0.9f,
                                 .bandwidth_hz = 2700,
                                 .low_cut_hz = 350,
                                 .tone_hz = 0,
                                 .fraction = 0.5f,
                                 .knobs = DefaultKnobValues()};
  for (auto _ : state) {
    auto cfg = ValidateTransmitterConfig(fields);
    benchmark::DoNotOptimize(cfg);
  }
}
BENCHMARK(BM_ValidateTransmitterConfig);

// The longest accepted name, 64 two-byte code points.
void BM_ValidateDisplayName64(benchmark::State& state) {
  std::string name;
  // These two bytes are the UTF-8 form of one code point, U+00E9, so the finished name has 64 code
  // points but 128 bytes.
  for (int i = 0; i < 64; ++i) name += "\xC3\xA9";
  for (auto _ : state) {
    auto n = ValidateDisplayName(name);
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_ValidateDisplayName64);

void BM_ParseEmissionMode(benchmark::State& state) {
  const char* texts[] = {"AM_DSB_FC", "FT8", "lua:example.voice", "usb"};
  std::size_t i = 0;
  for (auto _ : state) {
    // The mask walks the four texts in turn: 0, 1, 2, 3, 0. It works because their number is a
    // power of two; adding a text means changing the index step as well.
    auto r = ParseEmissionMode(texts[i++ & 3]);
    benchmark::DoNotOptimize(r);
  }
}
BENCHMARK(BM_ParseEmissionMode);

void BM_UuidParseAndString(benchmark::State& state) {
  // Made once, so the loop times parsing and formatting without the generation, which BM_NewUuid
  // measures alone. As the text comes from String(), the parsed result is used without a check.
  const std::string text = NewUuid().String();
  for (auto _ : state) {
    auto id = ParseUuid(text);
    std::string back = id->String();
    benchmark::DoNotOptimize(back);
  }
}
BENCHMARK(BM_UuidParseAndString);

void BM_NewUuid(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(NewUuid());
}
BENCHMARK(BM_NewUuid);

}  // namespace
}  // namespace tarvo
