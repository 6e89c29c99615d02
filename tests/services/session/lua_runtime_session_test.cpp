// A Lua modulation session run through the real extension runtime (the
// session service's default starter) to the fake game server.
#include <cmath>

#include <gtest/gtest.h>

#include "extensions/host/modulation_def.h"
#include "extensions/runtime/control_store.h"
#include "services/session/fake_extensions.h"
#include "services/session/lua_modulator_adapter.h"
#include "services/session/session_fixture.h"

namespace tarvo::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSine = R"(
tarvo.modulation{name = "Sine", sampleRate = 8000, output = "iq",
  controls = {tarvo.controls.slider("level", {min = 0, max = 1, default = 0.5})},
  process = function(ctx)
    local level = ctx:control("level")
    ctx:generate(function(i, t) return level * math.cos(2 * math.pi * 500 * t), level * math.sin(2 * math.pi * 500 * t) end)
  end}
)";

class LuaRuntimeSessionTest : public SessionFixture {
 protected:
  void SetUp() override {
    SessionFixture::SetUp();
    auto files = std::make_shared<const PackageFiles>(PackageFiles{{"main.lua", kSine}});
    // The table's key is the lower-case form of the binding's packageId, "Examples.Sine".
    auto packages = std::make_shared<ScriptPackages>();
    (*packages)["examples.sine"] = ScriptPackage{"examples.sine", "main.lua", files, {}, {}};
    extensions->packages = packages;
    // The declaration is filled in by hand, not read from the script, so its name and sample rate
    // have to be kept equal to those in kSine.
    auto decl = std::make_shared<ModulationDef>();
    decl->name = "Sine";
    decl->sampleRate = 8000;
    decl->bandwidthHz = 2000;
    decl->outputType = "IQ";
    decl->packageFolder = "examples-sine";
    ModulationBinding b;
    b.definition = ModulationViewOf(*decl);
    b.declaration = decl;
    // The binding shares the test's own store, which is how a later Set reaches the script while
    // it runs.
    b.controls = store;
    b.packageId = "Examples.Sine";
    b.packageRoot = "/packages/examples-sine";
    extensions->AddBinding(std::move(b));
    MakeService();  // no start_lua_modulator: the runtime's adapter
  }
  std::shared_ptr<ControlStore> store = std::make_shared<ControlStore>();
};

TEST_F(LuaRuntimeSessionTest, ASineScriptReachesTheServerAndFollowsItsControl) {
  store->Set("level", 0.5);
  auto id = service->Start(Request(R"({"modulation":"lua:Sine","sourceType":"WHITE_NOISE"})"));
  ASSERT_TRUE(id) << id.error().message;
  ASSERT_TRUE(WaitState(*id, kStateRunning)) << StatusOf(*id);
  auto conn = game->WaitForConnection(0);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->WaitFor([](const fake::FakeRecord& r) { return r.samples >= 8000; }));
  fake::FakeRecord rec = conn->Snapshot();
  ASSERT_TRUE(rec.config);
  EXPECT_EQ(rec.config->SampleRate, 8000);
  // I and Q of one pair lie on the circle of the control's radius.
  ASSERT_FALSE(rec.frames.empty());
  const auto& first = rec.frames.front().samples;
  ASSERT_GE(first.size(), 2u);
  EXPECT_NEAR(std::hypot(first[0], first[1]), 0.5, 0.02);

  store->Set("level", 0.25);  // seen from the next block on
  // `rec` was taken before the control changed, and frames made with 0.5 may still arrive after
  // it. The wait therefore asks for at least three newer frames and then tests the latest one,
  // again and again, until its radius is 0.25.
  const std::size_t seen = rec.frames.size();
  ASSERT_TRUE(conn->WaitFor([&](const fake::FakeRecord& r) {
    if (r.frames.size() <= seen + 2) return false;
    const auto& s = r.frames.back().samples;
    return s.size() >= 2 && std::abs(std::hypot(s[0], s[1]) - 0.25) < 0.02;
  }));
  ASSERT_TRUE(service->Stop(*id));
  ASSERT_TRUE(WaitState(*id, kStateStopped));
}

}  // namespace
}  // namespace tarvo::test
