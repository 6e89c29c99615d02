/*
 * Pins the knob vocabulary and the built-in rig presets to figures typed in here. A knob's index
 * is its position in Knobs and also its place in a preset's KnobFigures, so one order runs through
 * all the tables below. Presets are read both through named accessors and through KnobFigures, and
 * both views must give the same numbers. Reordering or inserting a knob therefore means changing
 * the vocabulary, the defaults, the accessor list and the figure columns together.
 */
#include "reference/rig_profile.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "base/json.h"

namespace tarvo {
namespace {

TEST(Knobs, VocabularyInFieldOrder) {
  // Key and field name are listed separately because one cannot be derived from the other:
  // oppSidebandDb stands for OppositeSidebandSuppressionDb.
  struct Row {
    const char* key;
    const char* field_name;
    const char* label;
  };
  const Row rows[] = {
      {"finalDriveDb", "FinalDriveDb", "Final drive (dB)"},
      {"paHeadroomDb", "PaHeadroomDb", "PA headroom (dB)"},
      {"audioCompressionDb", "AudioCompressionDb", "Compressor (dB)"},
      {"paSoftness", "PaSoftness", "PA softness"},
      {"paAmPmDeg", "PaAmPmDeg", "AM/PM (deg)"},
      {"carrierLeakDb", "CarrierLeakDb", "Carrier leak (dB)"},
      {"oppSidebandDb", "OppositeSidebandSuppressionDb", "Sideband sup. (dB)"},
      {"frequencyOffsetHz", "FrequencyOffsetHz", "Freq error (Hz)"},
      {"mainsHumDb", "MainsHumDb", "Hum level (dB)"},
      {"mainsHumHz", "MainsHumHz", "Hum freq (Hz)"},
      {"amModulationIndex", "AmModulationIndex", "AM index"},
      {"paSupplySagDb", "PaSupplySagDb", "PA sag (dB)"},
      {"txNoiseFloorDb", "TxNoiseFloorDb", "TX noise (dB)"},
      {"oscillatorPhaseNoiseDb", "OscillatorPhaseNoiseDb", "Phase noise (dB)"},
      {"cwKeyRiseMs", "CwKeyRiseMs", "CW rise (ms)"},
  };
  auto knobs = Knobs();
  // Has to stop the test on a mismatch, because the loop runs to knobs.size() and would read past
  // the end of rows if the list were longer.
  ASSERT_EQ(knobs.size(), 15u);
  for (std::size_t i = 0; i < knobs.size(); ++i) {
    SCOPED_TRACE(rows[i].key);
    EXPECT_EQ(knobs[i].key, rows[i].key);
    EXPECT_EQ(knobs[i].field_name, rows[i].field_name);
    EXPECT_EQ(knobs[i].label, rows[i].label);
    EXPECT_EQ(knobs[i].index, i);
    // The field number is the position plus 14, so it runs from 14 to 28. A knob inserted in the
    // middle would move the number of every later one.
    EXPECT_EQ(knobs[i].field, int(14 + i));
    // Compares addresses: FindKnob must return the entry of the list itself, not an equal copy.
    EXPECT_EQ(FindKnob(rows[i].key), &knobs[i]);
    EXPECT_LT(knobs[i].lowest, knobs[i].highest);
    // The range includes both ends, so a default may equal the lowest or highest value.
    EXPECT_GE(knobs[i].default_value, knobs[i].lowest);
    EXPECT_LE(knobs[i].default_value, knobs[i].highest);
  }
  // Only the key is accepted: the field name and a key with a prefix both miss.
  EXPECT_EQ(FindKnob("PaSoftness"), nullptr);
  EXPECT_EQ(FindKnob("rf.paSoftness"), nullptr);
  // In knob order. These differ from the GENERIC_HF preset below, which for example has a hum
  // level of 90 at 100 Hz where the defaults have 120 and 0.
  const KnobValues defaults{0, 12, 1.5f, 2.8f, 6, 60, 60, 0, 120, 0, 0.85f, 0, 120, 120, 5};
  EXPECT_EQ(DefaultKnobValues(), defaults);
}

// Every figure of every preset, through the accessors: a slip in the data
// or an accessor reading the wrong column shows up here.
TEST(RigProfiles, EveryFigureOfEveryPreset) {
  using Accessor = float (RigProfile::*)() const;
  // Must follow the columns of the figures table: power first, then the knobs. A pair swapped in
  // one place but not the other fails wherever a preset's two figures differ.
  const Accessor columns[] = {
      &RigProfile::DefaultPowerWatts,
      &RigProfile::FinalDriveDb,
      &RigProfile::PaHeadroomDb,
      &RigProfile::AudioCompressionDb,
      &RigProfile::PaSoftness,
      &RigProfile::PaAmPmDeg,
      &RigProfile::CarrierLeakDb,
      &RigProfile::OppositeSidebandSuppressionDb,
      &RigProfile::FrequencyOffsetHz,
      &RigProfile::MainsHumDb,
      &RigProfile::MainsHumHz,
      &RigProfile::AmModulationIndex,
      &RigProfile::PaSupplySagDb,
      &RigProfile::TxNoiseFloorDb,
      &RigProfile::OscillatorPhaseNoiseDb,
      &RigProfile::CwKeyRiseMs,
  };
  // Power, then the fifteen knobs in field order.
  const float figures[19][16] = {
      {100, 0, 12, 1.5f, 2.8f, 6, 60, 60, 0, 90, 100, 0.85f, 0.5f, 105, 112, 5},
      {10, -3, 18, 0, 3.5f, 2, 75, 75, 0, 120, 0, 0.85f, 0, 130, 138, 6},
      {100, 0, 14, 2, 3.2f, 4, 55, 55, 0, 85, 100, 0.85f, 1, 115, 122, 5},
      {10, -1, 13, 1.5f, 3.3f, 3, 55, 55, 0, 88, 100, 0.85f, 1.5f, 112, 120, 5.5f},
      {100, -0.5f, 16, 1.5f, 3.4f, 3, 62, 62, 0, 92, 100, 0.85f, 0.6f, 120, 128, 5.5f},
      {100, -0.3f, 14.5f, 2, 3.2f, 4, 58, 58, 0, 86, 100, 0.85f, 1, 116, 124, 5},
      {10, -1, 15, 1, 3.5f, 3, 60, 60, 0, 92, 100, 0.85f, 0.7f, 118, 124, 5.5f},
      {5, 1.5f, 8, 3.5f, 2.2f, 9, 50, 48, 0, 72, 100, 0.85f, 3, 100, 104, 3},
      {100, -0.5f, 14, 2, 3.1f, 4, 58, 58, 0, 86, 100, 0.85f, 1, 116, 122, 5},
      {20, 1, 9, 3, 2.4f, 8, 48, 45, 0, 70, 100, 0.87f, 3, 96, 100, 3},
      {5, 4, 4.5f, 6, 1.4f, 15, 42, 38, 0, 58, 100, 0.9f, 5, 85, 88, 1.2f},
      {20, 2, 7, 4, 2, 10, 45, 42, 0, 65, 100, 0.82f, 5, 90, 94, 2},
      {100, 2, 8, 5, 2, 12, 45, 45, 0, 48, 100, 0.9f, 4, 95, 92, 9},
      {100, 1, 9, 4, 2.1f, 11, 48, 45, 0, 52, 100, 0.88f, 3.5f, 98, 96, 8},
      {50, 1, 7, 0, 1.8f, 10, 120, 120, 0, 38, 100, 0.95f, 6, 88, 90, 12},
      {25, 6, 3, 3, 1.3f, 18, 34, 32, 0, 42, 100, 1.1f, 8, 75, 78, 1},
      {5, 2, 6, 4, 1.8f, 10, 120, 120, 0, 62, 100, 0.85f, 3, 82, 84, 2},
      {10, 5, 3.5f, 0, 1.2f, 16, 120, 120, 0, 46, 100, 1, 7, 78, 82, 1},
      {25, 10, 2, 10, 1.1f, 25, 30, 28, 0, 34, 100, 1.05f, 10, 70, 72, 0.3f},
  };
  auto presets = BuiltInRigProfiles();
  ASSERT_EQ(presets.size(), 19u);
  for (std::size_t row = 0; row < 19; ++row) {
    for (std::size_t col = 0; col < 16; ++col) {
      // Calls the accessor of this column on this preset. The outer parentheses are required,
      // since a call binds tighter than the .* operator. Row 0, column 4 calls PaSoftness on the
      // first preset and expects 2.8f.
      EXPECT_EQ((presets[row].*columns[col])(), figures[row][col]) << "preset " << row + 1 << ", column " << col;
    }
    // Column 0 is the power, which is not a knob, so knob k sits in column k + 1. PaSoftness, for
    // instance, is knob 3 and column 4.
    for (std::size_t k = 0; k < kKnobCount; ++k)
      EXPECT_EQ(presets[row].KnobFigures()[k], figures[row][k + 1]) << "preset " << row + 1;
  }
}

TEST(RigProfiles, NineteenDistinctPresetsInRange) {
  auto presets = BuiltInRigProfiles();
  ASSERT_EQ(presets.size(), 19u);
  // Sets drop duplicates, so nineteen entries at the end mean that no two presets share a name or
  // a display name.
  std::set<std::string_view> names, display_names;
  for (const RigProfile& p : presets) {
    SCOPED_TRACE(p.Name());
    names.insert(p.Name());
    display_names.insert(p.DisplayName());
    EXPECT_GT(p.DefaultPowerWatts(), 0);
    // No preset brings a frequency error of its own.
    EXPECT_EQ(p.FrequencyOffsetHz(), 0);
    for (const KnobInfo& k : Knobs()) {
      // The knob's index picks the matching figure, which ties each preset value to the range of
      // the right knob. Values on either limit are allowed.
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
    // Comparing two booleans checks both directions: the entry at index 1 must be zero, and every
    // other entry must not be.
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

  // These sets count presets from 1, unlike the indexes above, hence the i + 1. Index 1 is entered
  // as preset 2.
  std::set<std::size_t> negative_drive, high_index;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i].FinalDriveDb() < 0) negative_drive.insert(i + 1);
    // The comparison includes 1 itself, which is how preset 18, with an index of exactly 1, gets
    // into the set.
    if (p[i].AmModulationIndex() >= 1) high_index.insert(i + 1);
  }
  EXPECT_EQ(negative_drive, (std::set<std::size_t>{2, 4, 5, 6, 7, 9}));
  EXPECT_EQ(high_index, (std::set<std::size_t>{16, 18, 19}));
}

TEST(RigProfiles, CopiesDoNotTouchTheList) {
  RigProfile copy = BuiltInRigProfiles()[0];
  // The assignment replaces the local value only, so the list's first entry must keep its name
  // while the copy now equals the second.
  copy = BuiltInRigProfiles()[1];
  EXPECT_EQ(BuiltInRigProfiles()[0].Name(), "GENERIC_HF");
  EXPECT_EQ(copy, BuiltInRigProfiles()[1]);
}

TEST(RigProfiles, JsonRowUsesShortDecimals) {
  Json row = BuiltInRigProfiles()[0];
  // Two names and fifteen knobs are looked up below, 17 keys in all; the total of 18 allows
  // exactly one more.
  ASSERT_EQ(row.size(), 18u);
  EXPECT_EQ(row["name"], "GENERIC_HF");
  EXPECT_TRUE(row.contains("displayName"));
  for (const KnobInfo& k : Knobs()) EXPECT_TRUE(row.contains(std::string(k.key))) << k.key;
  std::string text = DumpJson(row);
  // The comma in the pattern matters: it proves that the number ends after 2.8. The float 2.8f
  // widened to double would print as 2.79999995..., and 0.85f as 0.85000002..., which a search for
  // the bare digits 0.85 would still match.
  EXPECT_NE(text.find("\"paSoftness\":2.8,"), std::string::npos) << text;
  EXPECT_NE(text.find("\"amModulationIndex\":0.85,"), std::string::npos) << text;
  EXPECT_EQ(text.find("2.7999"), std::string::npos) << text;
}

}  // namespace
}  // namespace tarvo
