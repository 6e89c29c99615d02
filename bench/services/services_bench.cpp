// The NEC-2 deck parser on the largest deck the station takes, built to
// cost the most: 600 GW cards, one LD card per wire (each walks all 600),
// then GS cards to the byte limit (each scales all 600). The baseline only
// splits the same text into fields and reads every field with
// std::from_chars, which no parser can beat.
//
// The deck import refuses a file over the limit by its size, before any
// byte is read: a sparse 1 GB file costs what a 262,145-byte one does.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nec/deck_parser.h"
#include "services/session/nec_import.h"

namespace tarvo {
namespace {

std::string WorstCaseDeck() {
  std::string deck;
  for (int i = 1; i <= 600; ++i) {
    deck += "GW " + std::to_string(i) + " 9 -1.25 " + std::to_string(i) + ".5 10.75 1.25 " + std::to_string(i) +
            ".5 10.75 0.001\n";
  }
  for (int i = 1; i <= 600; ++i) deck += "LD 5 " + std::to_string(i) + " 0 0 5.8E7\n";
  // Alternating factors that are not powers of two, so no scaling is exact.
  const char* cards[] = {"GS 3\n", "GS .33\n"};
  for (int k = 0;; ++k) {
    const char* c = cards[k % 2];
    if (deck.size() + std::char_traits<char>::length(c) > nec::kMaxNecDeckBytes) break;
    deck += c;
  }
  deck.resize(nec::kMaxNecDeckBytes, '\n');
  return deck;
}

void BM_ParseWorstCaseDeck(benchmark::State& state) {
  const std::string deck = WorstCaseDeck();
  for (auto _ : state) {
    auto r = nec::ParseNecDeck(deck, "deck");
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(deck.size()));
}
BENCHMARK(BM_ParseWorstCaseDeck)->Unit(benchmark::kMillisecond);

// Only the field splitting and number reading of the same deck.
void BM_SplitFieldsOnly(benchmark::State& state) {
  const std::string deck = WorstCaseDeck();
  auto sep = [](char c) { return c == ',' || c == ' ' || c == '\t' || c == '\r'; };
  for (auto _ : state) {
    double sum = 0;
    std::size_t i = 0;
    const std::size_t n = deck.size();
    while (i < n) {
      while (i < n && (sep(deck[i]) || deck[i] == '\n')) ++i;
      std::size_t start = i;
      while (i < n && !sep(deck[i]) && deck[i] != '\n') ++i;
      double v = 0;
      auto [p, ec] = std::from_chars(deck.data() + start, deck.data() + i, v);
      if (ec == std::errc()) sum += v;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(deck.size()));
}
BENCHMARK(BM_SplitFieldsOnly)->Unit(benchmark::kMillisecond);

class DeckFile {
 public:
  explicit DeckFile(off_t size) {
    path_ = (std::filesystem::temp_directory_path() /
             ("tarvo-bench-deck-" + std::to_string(::getpid()) + "-" + std::to_string(size)))
                .string();
    int fd = ::open(path_.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    if (fd >= 0) {
      if (::ftruncate(fd, size) != 0) std::abort();  // sparse: no bytes written
      ::close(fd);
    }
  }
  ~DeckFile() { std::filesystem::remove(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

void ImportOversized(benchmark::State& state, off_t size) {
  DeckFile file(size);
  for (auto _ : state) {
    auto r = ImportNecDeck(file.path());
    if (r) state.SkipWithError("an oversized deck was accepted");
    benchmark::DoNotOptimize(r);
  }
}

void BM_ImportSparse1GB(benchmark::State& state) { ImportOversized(state, off_t{1} << 30); }
BENCHMARK(BM_ImportSparse1GB)->Unit(benchmark::kMicrosecond);

void BM_Import262145Bytes(benchmark::State& state) {
  ImportOversized(state, static_cast<off_t>(nec::kMaxNecDeckBytes) + 1);
}
BENCHMARK(BM_Import262145Bytes)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvo
