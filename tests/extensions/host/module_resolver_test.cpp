// require within and across packages.
#include "extensions/host/module_resolver.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/host/lua_test_support.h"

namespace tarvo {
namespace {

using test::Sandbox;
using ::testing::HasSubstr;

// The files sit behind a shared pointer to const, so copies of a package share one set that none
// of them can change. Exports and dependencies default to none, which makes a package closed
// unless a test opens it.
ScriptPackage Package(std::string id, PackageFiles files, std::set<std::string, std::less<>> exports = {},
                      std::set<std::string, std::less<>> dependencies = {}) {
  return ScriptPackage{std::move(id), "init.lua", std::make_shared<const PackageFiles>(std::move(files)),
                       std::move(exports), std::move(dependencies)};
}

// example.shared-math exports `level` (and `other`, which requires
// `level` from inside the package); `level` loads the private
// internal.clamp. Each file counts its runs in a global.
SharedScriptPackages ExamplePackages() {
  auto packages = std::make_shared<ScriptPackages>();
  // The key is copied from p.id before p is moved into the value, because a pair builds its first
  // member first.
  auto add = [&](ScriptPackage p) { packages->emplace(p.id, std::move(p)); };
  add(Package("example.shared-math",
              {{"init.lua", "\n"},
               {"level.lua",
                "runs_level = (runs_level or 0) + 1\n"
                "local clamp = require('internal.clamp')\n"
                "return {fromDb = function(db) return 10 ^ (db / 20) end,\n"
                "        apply = function(sample, gain) return clamp(sample * gain, -1, 1) end}"},
               {"other.lua", "return require('level')"},
               {"internal/clamp.lua",
                "runs_clamp = (runs_clamp or 0) + 1\n"
                "return function(x, lo, hi) return math.min(hi, math.max(lo, x)) end"}},
              {"level", "other"}));
  // Each file shows one way a module can end: quiet.lua returns nothing, arg.lua hands back what
  // it was called with, fails.lua raises after counting its run, broken.lua does not compile,
  // spin.lua never ends, and the cycle pair require each other. Only example.shared-math is a
  // dependency; the package does not list itself.
  add(Package("example.consumer",
              {{"init.lua", ""},
               {"quiet.lua", "quiet_runs = (quiet_runs or 0) + 1"},
               {"arg.lua", "return ..."},
               {"fails.lua", "fail_runs = (fail_runs or 0) + 1\nerror('boom ' .. fail_runs)"},
               {"broken.lua", "return {"},
               {"spin.lua", "while true do end"},
               {"cycle/a.lua", "return require('cycle.b')"},
               {"cycle/b.lua", "return require('cycle.a')"}},
              {}, {"example.shared-math"}));
  // This package neither depends on another nor is depended on, so it serves for refusals in both
  // directions.
  add(Package("example.loner", {{"init.lua", ""}}, {}, {}));
  return packages;
}

// The state's `require` resolves from the point of view of the package `own_id`: local names are
// looked up in its files, and its dependencies decide what it may load elsewhere. The id must be
// one from ExamplePackages, since at() throws for others.
struct RequireBox : Sandbox {
  explicit RequireBox(std::string_view own_id) {
    SharedScriptPackages packages = ExamplePackages();
    InstallRequire(L(), packages->at(std::string(own_id)), packages);
  }
};

struct Case {
  const char* code;
  const char* expected;  // rendered results, or "error: <message substring>"
};

// In the first row fromDb(20) is 10 ^ (20 / 20) = 10, so 0.75 becomes 7.5 and is clamped to 1,
// while -0.25 * 2 stays -0.5. A module that returns nothing yields true, and that is cached too:
// quiet_runs stays 1 after two calls. A module receives the name it was required by as its
// argument.
TEST(Require, LoadsLocalAndExportedModules) {
  const Case cases[] = {
      {"local level = require('example.shared-math:level')\n"
       "return level.apply(0.75, level.fromDb(20)), level.apply(-0.25, 2), runs_level, runs_clamp",
       "1 -0.5 1 1"},
      {"require('example.shared-math:level') require('example.shared-math:level') return runs_level", "1"},
      // The cache key is package and module: `other` requires `level` from
      // inside example.shared-math, and it still runs once.
      {"local a = require('example.shared-math:level') local b = require('example.shared-math:other')\n"
       "return a == b, runs_level",
       "true 1"},
      {"return require('quiet'), require('quiet'), quiet_runs", "true true 1"},
      {"return require('arg')", "'arg'"},
  };
  for (const Case& c : cases) {
    // A new box for each row, because the run counters are globals and loaded modules are cached;
    // a shared state would carry both into the next row.
    RequireBox box("example.consumer");
    auto r = box.Eval(c.code);
    EXPECT_EQ(r ? *r : "error: " + r.error().message, c.expected) << c.code;
  }
}

// An unqualified name is searched only in the caller's own package, so 'level' is not found
// although a dependency exports it. Package ids are compared with case, a package may not reach
// itself through its own id, and the number 42 is read as text before its form is refused.
TEST(Require, RefusesWhatThePackagesDoNotAllow) {
  const Case cases[] = {
      {"require('example.shared-math:internal.clamp')",
       "error: case:1: require: package 'example.shared-math' does not export 'internal.clamp'"},
      {"require('Example.Shared-Math:level')",
       "error: case:1: require: 'Example.Shared-Math:level': the package is not installed"},
      {"require('example.nowhere:level')", "error: 'example.nowhere:level'"},
      {"require('example.loner:x')", "error: package 'example.consumer' does not depend on 'example.loner'"},
      {"require('example.consumer:quiet')", "error: package 'example.consumer' does not depend on 'example.consumer'"},
      {"require('nothing.here')", "error: case:1: require: module 'nothing.here' not found"},
      {"require('level')", "error: module 'level' not found"},
      {"require('../init')", "error: '../init' is neither"},
      {"require('a/b')", "error: 'a/b' is neither"},
      {"require('')", "error: '' is neither"},
      {"require(42)", "error: '42' is neither"},
      {"require({})", "error: bad argument #1"},
      {"require('broken')", "error: case:1: example.consumer/broken.lua:1:"},
  };
  for (const Case& c : cases) {
    RequireBox box("example.consumer");
    auto r = box.Eval(c.code);
    ASSERT_FALSE(r) << c.code;
    // substr(7) drops the "error: " in front, which is seven characters long and not part of the
    // message.
    EXPECT_THAT(r.error().message, HasSubstr(std::string(std::string_view(c.expected).substr(7)))) << c.code;
  }
  // The same module that example.consumer loads is refused here, so the decision depends on who
  // asks and not only on what is exported.
  RequireBox loner("example.loner");
  EXPECT_THAT(loner.Fail("require('example.shared-math:level')").message,
              HasSubstr("package 'example.loner' does not depend on 'example.shared-math'"));
}

TEST(Require, AFailedModuleIsRaisedAgainAndNotCached) {
  RequireBox box("example.consumer");
  // The counter rises before the error is raised, so "boom 2" proves that the file ran a second
  // time rather than a stored error being repeated.
  auto r = box.Eval(
      "local ok1, e1 = pcall(require, 'fails')\n"
      "local ok2, e2 = pcall(require, 'fails')\n"
      "return ok1, e1, ok2, e2, fail_runs");
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(*r, "false 'example.consumer/fails.lua:2: boom 1' false 'example.consumer/fails.lua:2: boom 2' 2");
  // Uncaught, the message gets the require call's position in front.
  EXPECT_EQ(box.Fail("\nrequire('fails')").message, "case:2: example.consumer/fails.lua:2: boom 3");
}

// Neither module finishes, so neither reaches the cache and each require starts the other again.
// The test does not fix which limit ends the recursion, only that it comes back as an error and
// not as a crash or a success.
TEST(Require, ACycleEndsInAScriptError) {
  RequireBox box("example.consumer");
  ScriptError error = box.Fail("return require('cycle.a')", 500'000);
  EXPECT_FALSE(error.message.empty());
  EXPECT_THAT(error.message, ::testing::Not(HasSubstr("unexpected success")));
  // The state is still usable afterwards.
  EXPECT_EQ(box.Eval("return 1 + 1"), "2");
}

// The pcall is the point: if it could catch the exhausted budget, the script would go on and
// return 'survived', and a module could outlive its caller's limit.
TEST(Require, AModuleRunsUnderTheCallersBudget) {
  RequireBox box("example.consumer");
  ScriptError error = box.Fail("pcall(require, 'spin') return 'survived'", 100'000);
  EXPECT_EQ(error.code, kBudgetExhausted);
}

}  // namespace
}  // namespace tarvo
