// The library service's two heaviest file paths, each beside
// std::filesystem::copy of the same files in the same run: installing a
// catalog package of 64 files (63 scripts of 60,000 two-byte characters
// and the manifest), and collecting 64 such scripts from a picked folder.
// The copy is the floor: it moves the bytes and checks nothing.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/event_emitter.h"
#include "services/account/server_service.h"
#include "services/library/library_service.h"

namespace tarvo {
namespace {

namespace fs = std::filesystem;

// ServerService needs an account to be constructed; this one refuses every ticket request.
struct NoAccount final : SessionAccountPort {
  Result<std::string> GameTicket(std::string, std::string) override { return Fail(codes::kUnavailable, "none"); }
};

// The character takes two bytes in UTF-8, so the text is 120,000 bytes long. The byte counts of
// the folder benchmarks below repeat that number and must follow a change here.
std::string WideText() {
  std::string text;
  for (int i = 0; i < 60000; ++i) text += "\u00e4";
  return text;
}

// A library in a folder of its own below the temporary folder.
struct BenchLibrary {
  // The process id separates parallel runs, but all benchmarks in one process share this path. The
  // constructor therefore clears whatever is there before creating it.
  fs::path root = fs::temp_directory_path() / ("tarvo-library-bench-" + std::to_string(::getpid()));
  EventEmitter emitter;
  NoAccount account;
  // Members are constructed in the order of declaration, so the emitter and account must stay
  // above the server, and the server above the library that takes it.
  ServerService server{emitter, account};
  LibraryService library{emitter, server,
                         [](const std::string&) -> Result<std::string> { return Fail(codes::kNotFound, "none"); }};

  BenchLibrary() {
    fs::remove_all(root);
    fs::create_directories(root);
    ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
  }
  ~BenchLibrary() { fs::remove_all(root); }
};

// One manifest, init.lua and 62 files under lib make 64. The 63 scripts alone come to 7,560,000
// bytes.
CatalogEntryMsg BigEntry() {
  CatalogEntryMsg e;
  e.EntryID = 1;
  e.found = true;
  e.Kind = "extension";
  e.Revision = 1;
  e.Files.push_back(
      {"extension.properties", "id=bench.big\nname=Big\nversion=1.0.0\napi=1\nentry=init.lua\ntypes=action\n"});
  const std::string text = WideText();
  e.Files.push_back({"init.lua", text});
  for (int i = 0; i < 62; ++i) e.Files.push_back({"lib/s" + std::to_string(i) + ".lua", text});
  return e;
}

// Counts file contents without their paths. The install and its baseline copy both use it, so
// their byte rates compare directly.
int64_t Bytes(const CatalogEntryMsg& e) {
  int64_t n = 0;
  for (const auto& f : e.Files) n += static_cast<int64_t>(f.Content.size());
  return n;
}

void BM_InstallExtension(benchmark::State& state) {
  BenchLibrary bench;
  const CatalogEntryMsg entry = BigEntry();
  for (auto _ : state) {
    // The same entry goes in every time, so each pass after the first meets what the one before it
    // left on disk.
    auto r = bench.library.InstallExtension(entry, true);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(state.iterations() * Bytes(entry));
}
BENCHMARK(BM_InstallExtension)->Unit(benchmark::kMillisecond);

// The same 64 files already on disk, copied to a fresh folder.
void BM_InstallBaselineCopy(benchmark::State& state) {
  BenchLibrary bench;
  const CatalogEntryMsg entry = BigEntry();
  const fs::path source = bench.root / "source";
  for (const auto& f : entry.Files) {
    // Paths such as lib/s0.lua need their folder first, as opening an ofstream creates no
    // directories.
    fs::create_directories((source / f.Path).parent_path());
    std::ofstream(source / f.Path, std::ios::binary) << f.Content;
  }
  const fs::path target = bench.root / "copy";
  for (auto _ : state) {
    // fs::copy reports an error for a file that already exists unless told to overwrite, so the
    // last copy must go first. Its removal is inside the timed loop.
    fs::remove_all(target);
    fs::copy(source, target, fs::copy_options::recursive);
  }
  state.SetBytesProcessed(state.iterations() * Bytes(entry));
}
BENCHMARK(BM_InstallBaselineCopy)->Unit(benchmark::kMillisecond);

fs::path PickedFolder(const BenchLibrary& bench) {
  const fs::path folder = bench.root / "picked";
  fs::create_directories(folder / "lib");
  const std::string text = WideText();
  // Files s0 to s31 lie in the folder itself and s32 to s63 in lib, so collecting them all means
  // descending into a subfolder.
  for (int i = 0; i < 64; ++i)
    std::ofstream(folder / (i < 32 ? "" : "lib") / ("s" + std::to_string(i) + ".lua"), std::ios::binary) << text;
  return folder;
}

void BM_ReadDirFiles(benchmark::State& state) {
  BenchLibrary bench;
  const fs::path folder = PickedFolder(bench);
  for (auto _ : state) {
    auto rows = bench.library.ReadDirFiles({folder.string()});
    // A count other than 64 would mean part of the tree was missed, and the fixed byte total below
    // would no longer describe the work.
    if (!rows || rows->size() != 64) state.SkipWithError("collect failed");
    benchmark::DoNotOptimize(rows);
  }
  // 64 files of 120,000 bytes give 7,680,000 bytes per iteration, the same total as in the
  // baseline copy.
  state.SetBytesProcessed(state.iterations() * 64 * 120000);
}
BENCHMARK(BM_ReadDirFiles)->Unit(benchmark::kMillisecond);

void BM_ReadDirFilesBaselineCopy(benchmark::State& state) {
  BenchLibrary bench;
  const fs::path folder = PickedFolder(bench);
  const fs::path target = bench.root / "copy";
  for (auto _ : state) {
    fs::remove_all(target);
    fs::copy(folder, target, fs::copy_options::recursive);
  }
  state.SetBytesProcessed(state.iterations() * 64 * 120000);
}
BENCHMARK(BM_ReadDirFilesBaselineCopy)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tarvo
