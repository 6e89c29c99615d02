// The tarvo table: registration, the API-level check and tarvo.dsp.
#include "extensions/host/api_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/host/lua_test_support.h"

namespace tarvo {
namespace {

using test::Sandbox;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A sandbox whose tarvo table registers into `collector`.
struct ApiBox : Sandbox {
  // The Sandbox base is built before this member, so L() is ready when the constructor body runs.
  // Registrations from scripts land here, and the tests read them straight from the lists.
  RegistrationCollector collector;
  ApiBox() {
    // The folder and the identifier are set before the table is registered; the registration test
    // expects both on the parsed definitions.
    collector.packageFolder = "example-tone";
    collector.packageId = "example.tone";
    RegisterApiTable(L(), collector);
  }
};

struct Case {
  const char* code;
  const char* expected;  // rendered results, or "error: <message substring>"
};

// One box serves the whole list, so a global set by one case would be visible to the next. The
// cases therefore keep to locals and return values.
void RunCases(std::span<const Case> cases) {
  ApiBox box;
  for (const Case& c : cases) {
    auto r = box.Eval(c.code);
    const std::string got = r ? *r : "error: " + r.error().message;
    // An expectation that starts with "error: " needs a failed evaluation and a substring match;
    // substr(7) drops that seven-character prefix. "error: case:1: clamp" thus looks for "case:1:
    // clamp" in the message. Other expectations must equal the rendered results exactly.
    if (std::string_view expected = c.expected; expected.starts_with("error: ")) {
      EXPECT_THAT(got, AllOf(StartsWith("error: "), HasSubstr(std::string(expected.substr(7))))) << c.code;
    } else {
      EXPECT_EQ(got, c.expected) << c.code;
    }
  }
}

TEST(DspTable, Functions) {
  // db(20) is 10^(20/20) = 10, and to_db works on the magnitude, so -0.5 gives about -6.02 and
  // both zeros give -inf. NaN passes through to_db and clamp, shown by v ~= v. clamp accepts equal
  // bounds but raises on reversed ones, and lerp does not clamp its factor: 2 between 0 and 10
  // gives 20. Numeric strings are accepted as numbers.
  const Case cases[] = {
      {"return tarvo.dsp.db(0), tarvo.dsp.db(20), tarvo.dsp.db('6') == tarvo.dsp.db(6)", "1 10 true"},
      {"return math.abs(tarvo.dsp.db(-6) - 0.5012) < 1e-4", "true"},
      {"return tarvo.dsp.to_db(1), tarvo.dsp.to_db(10), tarvo.dsp.to_db(0), tarvo.dsp.to_db(-0.0)", "0 20 -inf -inf"},
      {"return math.abs(tarvo.dsp.to_db(-0.5) + 6.0206) < 1e-4", "true"},
      {"local v = tarvo.dsp.to_db(0/0) return v ~= v", "true"},
      {"return tarvo.dsp.clamp(5, 0, 1), tarvo.dsp.clamp(-1, 0, 1), tarvo.dsp.clamp(7, 2, 2), tarvo.dsp.clamp('0.5', "
       "0, 1)",
       "1 0 2 0.5"},
      {"local v = tarvo.dsp.clamp(0/0, 0, 1) local w = tarvo.dsp.clamp(0.5, 0/0, 1) return v ~= v, w ~= w",
       "true true"},
      {"return tarvo.dsp.clamp(0.5, 1, 0)", "error: case:1: clamp"},
      {"return tarvo.dsp.lerp(0, 10, 0.25), tarvo.dsp.lerp(0, 10, 2), tarvo.dsp.lerp(0, 10, -1)", "2.5 20 -10"},
      {"return tarvo.dsp.db('loud')", "error: bad argument #1"},
      {"return tarvo.dsp.lerp(1, 2)", "error: bad argument #3"},
  };
  RunCases(cases);
}

TEST(ApiLevel, ChecksLevelOne) {
  // 1.9 is accepted as level 1 while 2, 0 and NaN are refused with a message at the caller's
  // position. A missing or non-numeric argument fails earlier, as a plain argument error.
  const Case cases[] = {
      {"return tarvo.apiLevel", "1"},
      {"return tarvo.requireApiLevel(1), tarvo.requireApiLevel(1.9), tarvo.requireApiLevel('1')", "true true true"},
      {"return tarvo.requireApiLevel(2)", "error: case:1: "},
      {"return tarvo.requireApiLevel(0)", "error: case:1: "},
      {"return tarvo.requireApiLevel(0/0)", "error: case:1: "},
      {"return tarvo.requireApiLevel()", "error: bad argument #1"},
      {"return tarvo.requireApiLevel('one')", "error: bad argument #1"},
  };
  RunCases(cases);
  ApiBox box;
  // The fixed message does not carry the value.
  EXPECT_THAT(box.Fail("tarvo.requireApiLevel(7)").message, ::testing::Not(HasSubstr("7")));
}

TEST(Registration, EveryNameRegistersItsKindAndStampsThePackage) {
  ApiBox box;
  // modulator, audioAddon and tool are second names for modulation, addon and action, and fill the
  // same lists. Arguments after the declaration table are ignored.
  ASSERT_TRUE(
      box.Eval("tarvo.modulation{name = 'A', process = print}\n"
               "tarvo.modulator{name = 'a', process = print}\n"
               "tarvo.addon{name = 'Gain', process = print}\n"
               "tarvo.audioAddon{name = 'Clip', process = print}\n"
               "tarvo.action{name = 'Tune', run = print}\n"
               "tarvo.tool{name = 'Status', run = print}\n"
               "tarvo.theme{name = 'Slate', colors = {}}\n"
               "tarvo.modulation({name = 'B', process = print}, 'ignored', 3)"));
  const RegistrationCollector& c = box.collector;
  // Two names plus the call with extra arguments make three, kept in call order.
  ASSERT_EQ(c.modulations.size(), 3u);
  EXPECT_EQ(c.modulations[0].name, "A");
  EXPECT_EQ(c.modulations[1].name, "a");  // no duplicate check here
  EXPECT_EQ(c.modulations[2].name, "B");
  ASSERT_EQ(c.addOns.size(), 2u);
  EXPECT_EQ(c.addOns[1].name, "Clip");
  ASSERT_EQ(c.actions.size(), 2u);
  EXPECT_EQ(c.actions[1].name, "Status");
  ASSERT_EQ(c.themes.size(), 1u);
  for (const auto& m : c.modulations) {
    EXPECT_EQ(m.packageFolder, "example-tone");
    EXPECT_EQ(m.packageId, "example.tone");
  }
  EXPECT_EQ(c.actions[0].packageId, "example.tone");
  EXPECT_EQ(c.addOns[0].packageFolder, "example-tone");
  EXPECT_EQ(c.themes[0].packageFolder, "example-tone");
}

TEST(Registration, FailuresRaiseTheParserMessageAtTheCall) {
  const Case cases[] = {
      {"tarvo.modulation('AM')", "error: case:1: modulation needs a declaration table"},
      {"tarvo.addon()", "error: case:1: add-on needs a declaration table"},
      {"tarvo.tool(5)", "error: case:1: action needs a declaration table"},
      {"tarvo.theme(nil)", "error: case:1: theme needs a declaration table"},
      {"tarvo:modulation{name = 'x'}", "error: case:1: unknown key"},
      // The message is passed on as it is, never read as a format.
      {"\ntarvo.addon{name = '%s %d %%', process = 5}", "error: case:2: add-on '%s %d %%' needs a process function"},
  };
  RunCases(cases);
}

TEST(Registration, ACaughtFailureLeavesTheListsAndLaterCallsStillRegister) {
  ApiBox box;
  // The script stores later as a global so that it survives this chunk and can be called by the
  // next Eval.
  ASSERT_TRUE(
      box.Eval("tarvo.action{name = 'First', run = print}\n"
               "local ok = pcall(tarvo.action, {name = 'Second'})\n"
               "assert(not ok)\n"
               "later = function() tarvo.theme{name = 'Late', colors = {}} end"));
  // The declaration that failed inside pcall added nothing, and the one before it is still there.
  EXPECT_EQ(box.collector.actions.size(), 1u);
  EXPECT_TRUE(box.collector.themes.empty());
  // Registration stays open after the first chunk has ended; the call still reaches the same
  // collector.
  ASSERT_TRUE(box.Eval("later()"));
  ASSERT_EQ(box.collector.themes.size(), 1u);
  EXPECT_EQ(box.collector.themes[0].name, "Late");
}

TEST(Registration, ConstructorsAreInTheTable) {
  ApiBox box;
  ASSERT_TRUE(
      box.Eval("tarvo.modulation{name = 'Raster', process = print,"
               " controls = {tarvo.controls.slider('seconds', {min = 1, max = 30, default = 8})},"
               " inputs = {tarvo.inputs.image('picture', {required = true})}}"));
  // The size is asserted first because the next lines index the list.
  ASSERT_EQ(box.collector.modulations.size(), 1u);
  EXPECT_EQ(box.collector.modulations[0].controls[0].id, "seconds");
  EXPECT_EQ(box.collector.modulations[0].inputs[0].type, "IMAGE");
}

}  // namespace
}  // namespace tarvo
