// The library's writers against real failures: a write that fails part-way
// (a child process under a small file-size limit), a program killed in the
// middle of writes, and what such crashes leave behind, cleared at start
// and before the next install without touching the work of an operation
// that is still running.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/scope_exit.h"
#include "library_fixture.h"
#include "services/library/library_fs.h"
#include "services/library/library_paths.h"
#include "services/library/library_recovery.h"

namespace tarvo::services_test {
namespace {

namespace fs = std::filesystem;

// Every file below `root` with its bytes, every folder as "<path>/"; a
// missing root gives an empty map.
std::map<std::string, std::string> Snapshot(const std::string& root) {
  std::map<std::string, std::string> all;
  if (fs::is_regular_file(fs::symlink_status(root))) return {{"", ReadAll(root)}};
  if (!fs::is_directory(fs::symlink_status(root))) return all;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string relative = fs::relative(e.path(), root).generic_string();
    if (e.is_directory())
      all[relative + "/"] = "";
    else
      all[relative] = ReadAll(e.path().string());
  }
  return all;
}

// Staging folders and temporary files: every name that begins ".tarvo-",
// and the fixed temporary manifest of earlier versions.
std::vector<std::string> Leftovers(const std::string& root) {
  std::vector<std::string> found;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(".tarvo-") || name == ".extension.properties.new") found.push_back(e.path().string());
  }
  return found;
}

// A child process that runs `body` and ends with its value, whatever
// happens: it never returns into the test. -1 when fork fails.
pid_t Spawn(const std::function<int()>& body) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  int code = 99;
  try {
    code = body();
  } catch (...) {
  }
  ::_exit(code);
}

// waitpid's status of the child; -1 for no child.
int Wait(pid_t pid) {
  int status = -1;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return status;
}

int InChild(const std::function<int()>& body) { return Wait(Spawn(body)); }

// The child dies, or only fails, at the write that goes past `bytes`.
void LimitFileSize(rlim_t bytes, bool die) {
  const rlimit limit{bytes, bytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  ::signal(SIGXFSZ, die ? SIG_DFL : SIG_IGN);
}

PackageManifest Form(std::string description = "") {
  PackageManifest form;
  form.id = "my.pkg";
  form.name = "My Package";
  form.version = "1.0.0";
  form.api = 1;
  form.entry = "init.lua";
  form.types = {"ACTION"};
  form.description = std::move(description);
  return form;
}

CatalogEntryMsg PresetEntry(const std::string& content) {
  CatalogEntryMsg e;
  e.EntryID = 5;
  e.found = true;
  e.Kind = "preset";
  e.Name = "Net";
  e.Files = {PackageFile{"preset.properties", content}};
  return e;
}

// Text that a torn write cannot pass for: every line numbered.
std::string Text(char tag, std::size_t lines) {
  std::string text;
  for (std::size_t i = 0; i < lines; ++i) text += "-- " + std::string(1, tag) + " line " + std::to_string(i) + "\n";
  return text;
}

// A writer's path dropped: whether it wrote is all that matters here.
template <typename T>
Status Wrote(const Result<T>& r) {
  if (!r) return Fail(r.error());
  return {};
}

// One writer of the library: what it writes for a given text, and the file
// or folder (below the application folder) it replaces.
struct Writer {
  const char* what;
  std::string target;
  std::function<Status(LibraryService&, const std::string& text)> write;
};

std::vector<Writer> Writers() {
  return {
      {"WritePackageFile", "lua-packages/my-pkg/init.lua",
       [](LibraryService& l, const std::string& text) { return l.WritePackageFile("my-pkg", "init.lua", text); }},
      {"SavePreset", "presets/Field day.preset",
       [](LibraryService& l, const std::string& text) {
         return Wrote(l.SavePreset("Field day", {{"antenna.necDeck", text}, {"rf.frequencyHz", "7100000"}}));
       }},
      {"InstallPreset", "presets/Net.preset",
       [](LibraryService& l, const std::string& text) { return Wrote(l.InstallPreset(PresetEntry(text), true)); }},
      {"SavePackage", "lua-packages/my-pkg/extension.properties",
       // A description holds one line of at most 300 bytes.
       [](LibraryService& l, const std::string& text) {
         std::string line = text.substr(0, 250);
         std::replace(line.begin(), line.end(), '\n', ' ');
         return l.SavePackage("my-pkg", Form(line));
       }},
      {"InstallExtension", "lua-packages/example-gain",
       [](LibraryService& l, const std::string& text) {
         return Wrote(l.InstallExtension(GainPackEntry("example.gain", static_cast<int64_t>(text.size()), text), true));
       }},
  };
}

struct LibraryCrashTest : LibraryFixture {
  void SetUp() override {
    ASSERT_TRUE(library.CreatePackage(Form()));
    for (const Writer& w : Writers()) ASSERT_TRUE(w.write(library, Text('o', 10))) << w.what;
  }
  std::string Target(const Writer& w) const { return AppDir() + "/" + w.target; }
};

TEST_F(LibraryCrashTest, AWriteThatFailsPartWayLeavesTheOldContentByteForByte) {
  const std::string big = Text('n', 2000);  // 30 kB, far past the limit
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.what);
    const auto before = Snapshot(AppDir());
    const int status = InChild([&] {
      LimitFileSize(128, false);
      return w.write(library, big) ? 1 : 0;
    });
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the write did not report its failure";
    EXPECT_EQ(Snapshot(AppDir()), before);  // the whole library: old content, no fragment left
  }
}

TEST_F(LibraryCrashTest, AProgramKilledInTheMiddleOfWritesLeavesTheOldOrTheNewContentWhole) {
  std::mt19937 random(31);
  for (const Writer& w : Writers()) {
    SCOPED_TRACE(w.what);
    const std::string texts[2] = {Text('a', 3000), Text('b', 3000)};
    ASSERT_TRUE(w.write(library, texts[1]));
    const auto second = Snapshot(Target(w));
    ASSERT_TRUE(w.write(library, texts[0]));
    const auto first = Snapshot(Target(w));
    const bool folder = w.target == "lua-packages/example-gain";
    for (int round = 0; round < 12; ++round) {
      int ready[2];
      ASSERT_EQ(::pipe(ready), 0);
      const pid_t pid = Spawn([&] {
        ::close(ready[0]);
        for (int i = 1;; ++i) {
          if (!w.write(library, texts[i % 2])) return 3;
          if (i == 1 && ::write(ready[1], "x", 1) != 1) return 4;
        }
      });
      ::close(ready[1]);
      ASSERT_GT(pid, 0);
      char byte = 0;
      const bool started = ::read(ready[0], &byte, 1) == 1;  // end of file when the child ended
      ::close(ready[0]);
      if (started) {
        std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 4000)(random)));
        ::kill(pid, SIGKILL);
      }
      const int status = Wait(pid);
      ASSERT_TRUE(started) << "the child's first write failed: " << status;
      ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;

      // A replaced file is whole at every moment; a replaced package
      // folder may be moved aside until the recovery puts it back.
      if (!folder) {
        const auto seen = Snapshot(Target(w));
        ASSERT_TRUE(seen == first || seen == second) << "round " << round << ": a torn file";
      }
      const Status resolved = ResolveLibraryLeftovers();
      ASSERT_TRUE(resolved) << "round " << round << ": " << resolved.error().message;
      const auto seen = Snapshot(Target(w));
      ASSERT_TRUE(seen == first || seen == second) << "round " << round;
      ASSERT_EQ(Leftovers(AppDir()), std::vector<std::string>{}) << "round " << round;
    }
  }
}

TEST_F(LibraryCrashTest, AnInstallKilledBetweenItsRenamesIsPutBackAtTheNextStart) {
  const auto old_version = Snapshot(ExtDir() + "/example-gain");
  const int status = InChild([&] {
    library.SetInstallRenameForTesting([](const std::string&, const std::string&) {
      ::raise(SIGKILL);
      return Status{};
    });
    IgnoreError(library.InstallExtension(GainPackEntry("example.gain", 9, "return 9"), true),
                "the child is dead by now");
    return 0;
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // As the crash left it: the package gone, the old and the new version in
  // staging folders that no scan lists.
  ASSERT_FALSE(fs::exists(ExtDir() + "/example-gain"));
  ASSERT_EQ(Leftovers(ExtDir()).size(), 2u);
  auto rows = library.ListPackages();
  ASSERT_TRUE(rows);
  EXPECT_EQ(rows->size(), 1u);  // my-pkg alone

  ASSERT_TRUE(ResolveLibraryLeftovers());
  EXPECT_EQ(Snapshot(ExtDir() + "/example-gain"), old_version);
  EXPECT_EQ(Leftovers(AppDir()), std::vector<std::string>{});
  EXPECT_EQ(library.ListPackages()->size(), 2u);
}

TEST_F(LibraryCrashTest, TemporaryFilesOfKilledWritesAreRemovedBeforeTheNextInstall) {
  const auto before = Snapshot(AppDir());
  // An install clears what earlier ones left, so it goes first.
  std::vector<Writer> writers = Writers();
  std::erase_if(writers, [](const Writer& w) { return std::string_view(w.what) == "InstallPreset"; });
  std::rotate(writers.begin(), writers.end() - 1, writers.end());
  ASSERT_EQ(std::string_view(writers.front().what), "InstallExtension");
  for (const Writer& w : writers) {
    SCOPED_TRACE(w.what);
    const int status = InChild([&] {
      LimitFileSize(128, true);  // SIGXFSZ ends the child inside the write
      return w.write(library, Text('n', 2000)) ? 1 : 0;
    });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  }
  // Each killed write left its temporary file or staging folder, and
  // nothing else changed.
  EXPECT_EQ(Leftovers(AppDir()).size(), writers.size());
  auto now = Snapshot(AppDir());
  std::erase_if(now, [](const auto& file) { return file.first.find(".tarvo-") != std::string::npos; });
  EXPECT_EQ(now, before);

  ASSERT_TRUE(library.InstallPreset(PresetEntry(Text('o', 10)), true));  // what the preset held already
  EXPECT_EQ(Leftovers(AppDir()), std::vector<std::string>{});
  EXPECT_EQ(Snapshot(AppDir()), before);
}

TEST_F(LibraryCrashTest, LeftoversOfEarlierVersionsAreResolvedToo) {
  // An install of an earlier version, killed between its renames, kept no
  // record of the package folder: the manifest inside names it.
  const std::string old_home = ExtDir() + "/.tarvo-0123456789abcdef";
  fs::create_directories(old_home);
  fs::rename(ExtDir() + "/example-gain", old_home + "/prev");
  // Its save wrote a fixed temporary manifest; a user's own dot file that
  // only looks alike stays.
  WriteAll(ExtDir() + "/my-pkg/.extension.properties.new", "id=my.pkg\n");
  WriteAll(ExtDir() + "/my-pkg/.tarvo-notes", "mine");
  // A package being built when the program ended is dropped.
  fs::create_directories(ExtDir() + "/.tarvo-fedcba9876543210/lib");
  WriteAll(ExtDir() + "/.tarvo-fedcba9876543210/extension.properties", "id=half.built\n");

  ASSERT_TRUE(ResolveLibraryLeftovers());
  EXPECT_TRUE(fs::exists(ExtDir() + "/example-gain/lib/util.lua"));
  EXPECT_EQ(Leftovers(AppDir()), std::vector<std::string>{ExtDir() + "/my-pkg/.tarvo-notes"});
  EXPECT_FALSE(fs::exists(ExtDir() + "/half-built"));
}

TEST_F(LibraryCrashTest, WorkOfAnOperationStillRunningIsLeftAlone) {
  // Another program sharing the library, in the middle of an install.
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t pid = Spawn([&] {
    ::close(done[1]);
    auto held = library_fs::FolderLock::Share(ExtDir());
    if (!held || !library_fs::MakeStagingFolder(*held, ExtDir())) return 1;
    char byte = 'x';
    if (::write(ready[1], &byte, 1) != 1 || ::read(done[0], &byte, 1) != 1) return 1;
    return 0;
  });
  ::close(ready[1]);
  ::close(done[0]);
  int status = -1;
  {
    // However the checks go, the child's read ends and it is waited for.
    ScopeExit finish([&] {
      ::close(done[1]);
      ::close(ready[0]);
      status = Wait(pid);
    });
    ASSERT_GT(pid, 0);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(Leftovers(ExtDir()).size(), 1u);

    ASSERT_TRUE(ResolveLibraryLeftovers());
    ASSERT_TRUE(
        library.InstallExtension(GainPackEntry("example.gain", 12, "return 12"), true));  // an install meanwhile works
    EXPECT_EQ(Leftovers(ExtDir()).size(), 1u);
    ASSERT_EQ(::write(done[1], &byte, 1), 1);
  }
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // That program ended without clearing up: the next look removes it.
  ASSERT_TRUE(ResolveLibraryLeftovers());
  EXPECT_EQ(Leftovers(ExtDir()), std::vector<std::string>{});
}

}  // namespace
}  // namespace tarvo::services_test
