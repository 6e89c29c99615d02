#include "reference/rig_profile.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/json.h"

namespace tarvo {
namespace {

TEST(Knobs, VocabularyInFieldOrder) {
  const char* keys[] = {"finalDriveDb",     "paHeadroomDb",   "audioCompressionDb",
                        "paSoftness",       "paAmPmDeg",      "carrierLeakDb",
                        "oppSidebandDb",    "frequencyOffsetHz", "mainsHumDb",
                        "mainsHumHz",       "amModulationIndex", "paSupplySagDb",
                        "txNoiseFloorDb",   "oscillatorPhaseNoiseDb", "cwKeyRiseMs"};
  auto knobs = Knobs();
  ASSERT_EQ(knobs.size(), 15u);
  for (std::size_t i = 0; i < knobs.size(); ++i) {
    EXPECT_EQ(knobs[i].key, keys[i]);
    EXPECT_EQ(knobs[i].index, i);
    EXPECT_EQ(knobs[i].field, int(14 + i));
    EXPECT_EQ(FindKnob(keys[i]), &knobs[i]);
    EXPECT_LT(knobs[i].lowest, knobs[i].highest);
    EXPECT_GE(knobs[i].default_value, knobs[i].lowest);
    EXPECT_LE(knobs[i].default_value, knobs[i].highest);
  }
  EXPECT_EQ(FindKnob("PaSoftness"), nullptr);
  EXPECT_EQ(FindKnob("rf.paSoftness"), nullptr);
  const KnobValues defaults{0, 12, 1.5f, 2.8f, 6, 60, 60, 0, 120, 0, 0.85f, 0, 120, 120, 5};
  EXPECT_EQ(DefaultKnobValues(), defaults);
}

TEST(RigProfiles, NineteenDistinctPresetsInRange) {
  auto presets = BuiltInRigProfiles();
  ASSERT_EQ(presets.size(), 19u);
  std::set<std::string_view> names, display_names;
  for (const RigProfile& p : presets) {
    SCOPED_TRACE(p.Name());
    names.insert(p.Name());
    display_names.insert(p.DisplayName());
    EXPECT_GT(p.DefaultPowerWatts(), 0);
    EXPECT_EQ(p.FrequencyOffsetHz(), 0);
    for (const KnobInfo& k : Knobs()) {
      float v = p.KnobFigures()[k.index];
      EXPECT_GE(v, k.lowest) << k.key;
      EXPECT_LE(v, k.highest) << k.key;
    }
  }
  EXPECT_EQ(names.size(), 19u);
  EXPECT_EQ(display_names.size(), 19u);
}

// Spot checks that tie accessors to the right columns.
TEST(RigProfiles, FiguresOfSelectedPresets) {
  auto p = BuiltInRigProfiles();
  const RigProfile& first = p[0];
  EXPECT_EQ(first.Name(), "GENERIC_HF");
  EXPECT_EQ(first.DefaultPowerWatts(), 100);
  EXPECT_EQ(first.FinalDriveDb(), 0);
  EXPECT_EQ(first.PaHeadroomDb(), 12);
  EXPECT_EQ(first.AudioCompressionDb(), 1.5f);
  EXPECT_EQ(first.PaSoftness(), 2.8f);
  EXPECT_EQ(first.PaAmPmDeg(), 6);
  EXPECT_EQ(first.CarrierLeakDb(), 60);
  EXPECT_EQ(first.OppositeSidebandSuppressionDb(), 60);
  EXPECT_EQ(first.MainsHumDb(), 90);
  EXPECT_EQ(first.MainsHumHz(), 100);
  EXPECT_EQ(first.AmModulationIndex(), 0.85f);
  EXPECT_EQ(first.PaSupplySagDb(), 0.5f);
  EXPECT_EQ(first.TxNoiseFloorDb(), 105);
  EXPECT_EQ(first.OscillatorPhaseNoiseDb(), 112);
  EXPECT_EQ(first.CwKeyRiseMs(), 5);

  // Preset 2 alone has no hum frequency and no supply sag.
  for (std::size_t i = 0; i < p.size(); ++i) {
    EXPECT_EQ(p[i].MainsHumHz() == 0, i == 1) << i;
    EXPECT_EQ(p[i].PaSupplySagDb() == 0, i == 1) << i;
  }
  EXPECT_EQ(p[1].MainsHumDb(), 120);
  const RigProfile& last = p[18];
  EXPECT_EQ(last.DefaultPowerWatts(), 25);
  EXPECT_EQ(last.FinalDriveDb(), 10);
  EXPECT_EQ(last.AmModulationIndex(), 1.05f);
  EXPECT_EQ(last.OscillatorPhaseNoiseDb(), 72);
  EXPECT_EQ(last.CwKeyRiseMs(), 0.3f);
  EXPECT_EQ(p[14].CarrierLeakDb(), 120);
  EXPECT_EQ(p[12].OscillatorPhaseNoiseDb(), 92);
  EXPECT_EQ(p[9].AmModulationIndex(), 0.87f);

  std::set<std::size_t> negative_drive, high_index;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i].FinalDriveDb() < 0) negative_drive.insert(i + 1);
    if (p[i].AmModulationIndex() >= 1) high_index.insert(i + 1);
  }
  EXPECT_EQ(negative_drive, (std::set<std::size_t>{2, 4, 5, 6, 7, 9}));
  EXPECT_EQ(high_index, (std::set<std::size_t>{16, 18, 19}));
}

TEST(RigProfiles, CopiesDoNotTouchTheList) {
  RigProfile copy = BuiltInRigProfiles()[0];
  copy = BuiltInRigProfiles()[1];
  EXPECT_EQ(BuiltInRigProfiles()[0].Name(), "GENERIC_HF");
  EXPECT_EQ(copy, BuiltInRigProfiles()[1]);
}

TEST(RigProfiles, JsonRowUsesShortDecimals) {
  Json row = BuiltInRigProfiles()[0];
  ASSERT_EQ(row.size(), 18u);
  EXPECT_EQ(row["name"], "GENERIC_HF");
  EXPECT_TRUE(row.contains("displayName"));
  for (const KnobInfo& k : Knobs()) EXPECT_TRUE(row.contains(std::string(k.key))) << k.key;
  std::string text = DumpJson(row);
  EXPECT_NE(text.find("\"paSoftness\":2.8,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"amModulationIndex\":0.85,"), std::string::npos) << text;
  EXPECT_EQ(text.find("2.7999"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarvo
