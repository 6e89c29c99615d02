/*
 * Starts from one valid TransmitterFields, changes a field or two, and checks whether
 * ValidateTransmitterConfig gives a TransmitterConfig or the code of the first failing check. The
 * name is checked first, mode before source, frequency before power, and the fraction before the
 * knobs. A knob can be reached by index, by key, by named field and by field number, and the tests
 * hold these four together. WithLiveField uses the field numbers to change one float of a built
 * record, and a bad value there gets the validator's own code.
 */
#include "reference/transmitter_config.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

#include "reference/rig_profile.h"

namespace tarvo {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The arguments of one call, starting from a valid record.
// A valid set of fields; each test changes what it looks at.
TransmitterFields Sample() {
  // Designated initializers must follow the order in which the struct declares its fields, so
  // moving a field there means moving it here. The result is returned by value, so each test
  // changes its own copy.
  return {.name = "N0CALL",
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
}

// Fields() gives back what a built record was built from: building again
// with one field changed changes that field alone.
TEST(TransmitterConfig, FieldsBuildTheSameRecordAgain) {
  TransmitterFields f = Sample();
  // Knob 3 is paSoftness, 2.8 by default, so this gives 2.925, well inside its range of 0.5 to 10.
  // A rebuild that fell back on the defaults would lose the change and fail the comparison.
  f.knobs[3] += 0.125f;
  auto cfg = ValidateTransmitterConfig(f);
  // The streamed message is evaluated only when the assertion fails, so error() is not called on a
  // result that holds a record.
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message;
  auto again = ValidateTransmitterConfig(cfg->Fields());
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(*again, *cfg);
  TransmitterFields changed = cfg->Fields();
  changed.sample_rate = 96'000;
  auto other = ValidateTransmitterConfig(changed);
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->SampleRate, 96'000);
  // Comparing the whole set of fields shows that nothing else moved along with the sample rate.
  EXPECT_EQ(other->Fields(), changed);
}

// The key must be one the knob table holds, because the pointer from FindKnob is used without a
// null test. The range test below looks its keys up directly and tests the pointer first.
std::size_t Knob(std::string_view key) { return FindKnob(key)->index; }

TEST(TransmitterConfig, ValidRecordComesBackUnchanged) {
  TransmitterFields a = Sample();
  a.name = "  N0CALL  ";
  a.location = {95, 0, 0};      // not tested here
  a.antenna.HeightMeters = -3;  // not tested here
  auto cfg = ValidateTransmitterConfig(a);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().message;
  EXPECT_EQ(cfg->Name, "N0CALL");
  EXPECT_EQ(cfg->Location, a.location);
  EXPECT_EQ(cfg->Antenna, a.antenna);
  EXPECT_EQ(cfg->Mode, EmissionMode::USB);
  EXPECT_EQ(cfg->FrequencyHz, 4'625'000);
  EXPECT_EQ(cfg->PowerWatts, 100);
  EXPECT_EQ(cfg->Source, SourceKind::AUDIO_STREAM);
  EXPECT_EQ(cfg->SampleRate, 48'000);
  // The f suffix matters: 0.9f widened to double is not equal to 0.9, so a comparison with the
  // plain literal would fail.
  EXPECT_EQ(cfg->Gain, 0.9f);
  EXPECT_EQ(cfg->BandwidthHz, 2700);
  EXPECT_EQ(cfg->LowCutHz, 350);
  EXPECT_EQ(cfg->ToneHz, 0);
  EXPECT_EQ(cfg->Fraction, 0.5f);
  EXPECT_EQ(cfg->KnobFigures(), DefaultKnobValues());
  EXPECT_EQ(cfg->PaSoftness, 2.8f);
  EXPECT_EQ(cfg->CwKeyRiseMs, 5);
}

TEST(TransmitterConfig, KnobsLandInTheirNamedFields) {
  TransmitterFields a = Sample();
  for (std::size_t i = 0; i < kKnobCount; ++i) {
    const KnobInfo& k = Knobs()[i];
    // The factor runs from 1/17 to 15/17, so each value lies strictly inside its range and knobs
    // that share a range get different values. With 0 to 120, carrierLeakDb at index 5 gets about
    // 42.4 and oppSidebandDb at index 6 about 49.4, so two swapped fields show up.
    a.knobs[i] = k.lowest + (k.highest - k.lowest) * float(i + 1) / 17.0f;
  }
  auto cfg = ValidateTransmitterConfig(a);
  ASSERT_TRUE(cfg) << cfg.error().message;
  EXPECT_EQ(cfg->KnobFigures(), a.knobs);
  // The entries must stand in knob index order, since the loop below pairs entry i with knobs[i].
  // If one were left out, the array would still compile, with a zero at its end.
  const float named[kKnobCount] = {
      cfg->FinalDriveDb,
      cfg->PaHeadroomDb,
      cfg->AudioCompressionDb,
      cfg->PaSoftness,
      cfg->PaAmPmDeg,
      cfg->CarrierLeakDb,
      cfg->OppositeSidebandSuppressionDb,
      cfg->FrequencyOffsetHz,
      cfg->MainsHumDb,
      cfg->MainsHumHz,
      cfg->AmModulationIndex,
      cfg->PaSupplySagDb,
      cfg->TxNoiseFloorDb,
      cfg->OscillatorPhaseNoiseDb,
      cfg->CwKeyRiseMs,
  };
  for (std::size_t i = 0; i < kKnobCount; ++i) EXPECT_EQ(named[i], a.knobs[i]) << Knobs()[i].key;
}

TEST(TransmitterConfig, FieldNumbers) {
  EXPECT_EQ(int(TransmitterField::Name), 1);
  EXPECT_EQ(int(TransmitterField::FrequencyHz), 5);
  EXPECT_EQ(int(TransmitterField::PowerWatts), 6);
  EXPECT_EQ(int(TransmitterField::BandwidthHz), 10);
  EXPECT_EQ(int(TransmitterField::Fraction), 13);
  // The knobs follow Fraction, so the first is field 14 and the fifteenth is field 28, the last of
  // the record. The live edit test writes such numbers out, so a field added in the middle would
  // shift them there too.
  EXPECT_EQ(int(TransmitterField::FinalDriveDb), kFirstKnobField);
  EXPECT_EQ(int(TransmitterField::CwKeyRiseMs), kTransmitterFieldCount);
  // A knob's field and index differ by a constant: mainsHumDb has index 8 and so field 14 + 8 =
  // 22.
  for (const KnobInfo& k : Knobs()) EXPECT_EQ(k.field, kFirstKnobField + int(k.index));
}

TEST(TransmitterConfig, MutationsAndOrder) {
  struct Case {
    const char* what;
    std::function<void(TransmitterFields&)> change;
    std::string_view code;  // empty: accepted
  };
  // Rows that break one field expect that field's code. Rows that break more than one fix which
  // check comes first, so reordering the checks in the validator fails here.
  const Case cases[] = {
      {"empty name, all else wrong too",
       [](TransmitterFields& a) {
         // Three spaces trim to nothing, so the name check fails and the bad mode, frequency and
         // knob go unreported.
         a.name = "   ";
         a.mode = EmissionMode("x");
         a.frequency_hz = kNaN;
         a.knobs[0] = kNaN;
       },
       kDisplayNameEmpty},
      {"long name", [](TransmitterFields& a) { a.name = std::string(65, 'a'); }, kDisplayNameTooLong},
      {"control in name", [](TransmitterFields& a) { a.name = "N0\tCALL"; }, kDisplayNameControl},
      {"lower-case mode", [](TransmitterFields& a) { a.mode = EmissionMode("usb"); }, kTxConfigModeInvalid},
      {"lua mode", [](TransmitterFields& a) { a.mode = EmissionMode("lua:example.voice"); }, kTxConfigModeInvalid},
      {"empty mode", [](TransmitterFields& a) { a.mode = EmissionMode(); }, kTxConfigModeInvalid},
      {"bad mode and bad source",
       [](TransmitterFields& a) {
         a.mode = EmissionMode("X");
         a.source = SourceKind("Y");
       },
       kTxConfigModeInvalid},
      {"lower-case source", [](TransmitterFields& a) { a.source = SourceKind("microphone"); }, kTxConfigSourceInvalid},
      {"frequency 0", [](TransmitterFields& a) { a.frequency_hz = 0; }, kTxConfigFrequencyInvalid},
      {"frequency -1", [](TransmitterFields& a) { a.frequency_hz = -1; }, kTxConfigFrequencyInvalid},
      {"frequency inf", [](TransmitterFields& a) { a.frequency_hz = kInf; }, kTxConfigFrequencyInvalid},
      {"NaN frequency and negative power",
       [](TransmitterFields& a) {
         // NaN <= 0 is false, so a check that only refused low values would let this frequency
         // through and the error would name the power instead.
         a.frequency_hz = kNaN;
         a.power_watts = -1;
       },
       kTxConfigFrequencyInvalid},
      {"power 0", [](TransmitterFields& a) { a.power_watts = 0; }, ""},
      {"power -0.5", [](TransmitterFields& a) { a.power_watts = -0.5f; }, kTxConfigPowerInvalid},
      {"power inf", [](TransmitterFields& a) { a.power_watts = kInf; }, kTxConfigPowerInvalid},
      {"sample rate 0", [](TransmitterFields& a) { a.sample_rate = 0; }, kTxConfigSampleRateInvalid},
      {"sample rate -48000", [](TransmitterFields& a) { a.sample_rate = -48'000; }, kTxConfigSampleRateInvalid},
      {"gain 0", [](TransmitterFields& a) { a.gain = 0; }, ""},
      {"gain NaN", [](TransmitterFields& a) { a.gain = kNaN; }, kTxConfigGainInvalid},
      {"gain -0.1", [](TransmitterFields& a) { a.gain = -0.1f; }, kTxConfigGainInvalid},
      {"bandwidth 0", [](TransmitterFields& a) { a.bandwidth_hz = 0; }, kTxConfigBandwidthInvalid},
      {"bandwidth -0", [](TransmitterFields& a) { a.bandwidth_hz = -0.0f; }, kTxConfigBandwidthInvalid},
      {"bandwidth inf", [](TransmitterFields& a) { a.bandwidth_hz = kInf; }, kTxConfigBandwidthInvalid},
      {"low cut 0", [](TransmitterFields& a) { a.low_cut_hz = 0; }, ""},
      {"low cut -1", [](TransmitterFields& a) { a.low_cut_hz = -1; }, kTxConfigLowCutInvalid},
      {"tone -0", [](TransmitterFields& a) { a.tone_hz = -0.0f; }, ""},
      {"tone NaN", [](TransmitterFields& a) { a.tone_hz = kNaN; }, kTxConfigToneInvalid},
      {"fraction 0", [](TransmitterFields& a) { a.fraction = 0; }, ""},
      {"fraction 1", [](TransmitterFields& a) { a.fraction = 1; }, ""},
      {"fraction above 1", [](TransmitterFields& a) { a.fraction = std::nextafter(1.0f, 2.0f); },
       kTxConfigFractionInvalid},
      {"fraction -0.001", [](TransmitterFields& a) { a.fraction = -0.001f; }, kTxConfigFractionInvalid},
      {"fraction NaN", [](TransmitterFields& a) { a.fraction = kNaN; }, kTxConfigFractionInvalid},
      {"fraction inf", [](TransmitterFields& a) { a.fraction = kInf; }, kTxConfigFractionInvalid},
      {"fraction -inf", [](TransmitterFields& a) { a.fraction = -kInf; }, kTxConfigFractionInvalid},
      {"paHeadroomDb 0.1", [](TransmitterFields& a) { a.knobs[Knob("paHeadroomDb")] = 0.1f; }, ""},
      {"paHeadroomDb 0", [](TransmitterFields& a) { a.knobs[Knob("paHeadroomDb")] = 0; }, kTxConfigKnobRange},
      {"frequencyOffsetHz -10000", [](TransmitterFields& a) { a.knobs[Knob("frequencyOffsetHz")] = -10000; }, ""},
      {"frequencyOffsetHz 10000", [](TransmitterFields& a) { a.knobs[Knob("frequencyOffsetHz")] = 10000; }, ""},
      {"amModulationIndex 1.2", [](TransmitterFields& a) { a.knobs[Knob("amModulationIndex")] = 1.2f; }, ""},
      {"amModulationIndex 1.21", [](TransmitterFields& a) { a.knobs[Knob("amModulationIndex")] = 1.21f; },
       kTxConfigKnobRange},
      {"finalDriveDb -40", [](TransmitterFields& a) { a.knobs[Knob("finalDriveDb")] = -40; }, ""},
      {"finalDriveDb -40.5", [](TransmitterFields& a) { a.knobs[Knob("finalDriveDb")] = -40.5f; }, kTxConfigKnobRange},
      {"cwKeyRiseMs 50", [](TransmitterFields& a) { a.knobs[Knob("cwKeyRiseMs")] = 50; }, ""},
      {"cwKeyRiseMs just above 50",
       [](TransmitterFields& a) { a.knobs[Knob("cwKeyRiseMs")] = std::nextafter(50.0f, 51.0f); }, kTxConfigKnobRange},
      {"knob NaN", [](TransmitterFields& a) { a.knobs[Knob("mainsHumDb")] = kNaN; }, kTxConfigKnobNotFinite},
      {"knob +inf", [](TransmitterFields& a) { a.knobs[Knob("txNoiseFloorDb")] = kInf; }, kTxConfigKnobNotFinite},
      {"knob -inf", [](TransmitterFields& a) { a.knobs[Knob("finalDriveDb")] = -kInf; }, kTxConfigKnobNotFinite},
      {"two bad knobs, lower field first",
       [](TransmitterFields& a) {
         // The last knob is NaN and knob 3 is out of range, and the range code must win. So each
         // knob goes through both of its tests before the next one is looked at; testing all knobs
         // for finite values first would give kTxConfigKnobNotFinite.
         a.knobs[Knob("cwKeyRiseMs")] = kNaN;
         a.knobs[Knob("paSoftness")] = 99;
       },
       kTxConfigKnobRange},
      {"bad fraction before bad knob",
       [](TransmitterFields& a) {
         a.fraction = 2;
         a.knobs[0] = kNaN;
       },
       kTxConfigFractionInvalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each row gets a fresh sample, so the fault of one row cannot reach the next.
    TransmitterFields a = Sample();
    c.change(a);
    auto cfg = ValidateTransmitterConfig(a);
    if (c.code.empty()) {
      EXPECT_TRUE(cfg.has_value()) << cfg.error().message;
    } else {
      // ASSERT ends the whole test at the first row that fails it, leaving later rows unrun. It is
      // needed because the next line reads error(), which a successful result does not have.
      ASSERT_FALSE(cfg.has_value());
      EXPECT_EQ(cfg.error().code, c.code) << cfg.error().message;
    }
  }
}

// Each knob's bounds are inclusive and the next float beyond either bound
// fails; a slip in the range data shows up here.
TEST(TransmitterConfig, EveryKnobRangeIsInclusive) {
  struct Row {
    const char* key;
    float lowest, highest;
  };
  // The bounds are written out again instead of being read from Knobs(), so a bound changed in the
  // table must be changed here as well.
  const Row rows[] = {
      {"finalDriveDb", -40, 40},      {"paHeadroomDb", 0.1f, 40},
      {"audioCompressionDb", 0, 30},  {"paSoftness", 0.5f, 10},
      {"paAmPmDeg", 0, 45},           {"carrierLeakDb", 0, 120},
      {"oppSidebandDb", 0, 120},      {"frequencyOffsetHz", -10000, 10000},
      {"mainsHumDb", 0, 120},         {"mainsHumHz", 0, 400},
      {"amModulationIndex", 0, 1.2f}, {"paSupplySagDb", 0, 30},
      {"txNoiseFloorDb", 0, 160},     {"oscillatorPhaseNoiseDb", 0, 160},
      {"cwKeyRiseMs", 0, 50},
  };
  // A knob added to the table without a row here fails at once instead of going untested.
  ASSERT_EQ(std::size(rows), kKnobCount);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    const KnobInfo* k = FindKnob(r.key);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->lowest, r.lowest);
    EXPECT_EQ(k->highest, r.highest);
    // nextafter moves by a single float: from 50 up that is about 50.000004, and from 0 down it is
    // the negative float closest to zero. Both arguments are floats, which selects the float
    // version; a step taken in double would round back to the bound when stored.
    const float below = std::nextafter(r.lowest, -kInf);
    const float above = std::nextafter(r.highest, kInf);
    // 1.2f is about 1.20000005, so an upper bound for amModulationIndex kept as the double 1.2
    // would refuse the very value meant to pass.
    for (float ok : {r.lowest, r.highest}) {
      TransmitterFields a = Sample();
      a.knobs[k->index] = ok;
      auto cfg = ValidateTransmitterConfig(a);
      EXPECT_TRUE(cfg.has_value()) << ok << ": " << cfg.error().message;
    }
    for (float bad : {below, above}) {
      TransmitterFields a = Sample();
      a.knobs[k->index] = bad;
      auto cfg = ValidateTransmitterConfig(a);
      ASSERT_FALSE(cfg.has_value()) << bad;
      EXPECT_EQ(cfg.error().code, kTxConfigKnobRange);
      EXPECT_NE(cfg.error().message.find(r.key), std::string::npos) << cfg.error().message;
    }
  }
}

TEST(TransmitterConfig, KnobMessagesNameTheKnob) {
  TransmitterFields a = Sample();
  a.knobs[Knob("paSoftness")] = 99;
  auto range = ValidateTransmitterConfig(a);
  ASSERT_FALSE(range);
  EXPECT_NE(range.error().message.find("paSoftness"), std::string::npos);
  // The same knob now fails its other test. The two messages must differ, so that a reader can
  // tell a value out of range from one that is not a number.
  a.knobs[Knob("paSoftness")] = kNaN;
  auto nan = ValidateTransmitterConfig(a);
  ASSERT_FALSE(nan);
  EXPECT_NE(nan.error().message.find("paSoftness"), std::string::npos);
  EXPECT_NE(nan.error().message, range.error().message);
}

TEST(TransmitterConfig, EveryPresetPassesTheKnobChecks) {
  for (const RigProfile& p : BuiltInRigProfiles()) {
    TransmitterFields a = Sample();
    // Only the power and the knobs come from the profile. The rest stays the valid sample, so a
    // failure points at the preset's own figures.
    a.power_watts = p.DefaultPowerWatts();
    a.knobs = p.KnobFigures();
    auto cfg = ValidateTransmitterConfig(a);
    EXPECT_TRUE(cfg.has_value()) << p.Name() << ": " << cfg.error().message;
  }
}

TEST(TransmitterConfig, ZeroRecord) {
  // A default record is built without the validator, which would refuse its empty mode and its
  // sample rate of 0.
  TransmitterConfig zero;
  EXPECT_TRUE(zero.Name.empty());
  EXPECT_TRUE(zero.Mode.Empty());
  EXPECT_TRUE(zero.Source.Empty());
  EXPECT_EQ(zero.SampleRate, 0);
  EXPECT_EQ(zero.KnobFigures(), KnobValues{});
}

// A live edit the server accepted, written back by field number: each of
// the float fields a live edit can change lands in its own field alone;
// the run's own fields (7, 8, 12), numbers outside the record and values
// the builder refuses fail and leave nothing changed.
TEST(TransmitterConfig, WithLiveFieldSetsOneFloatFieldByItsNumber) {
  auto base = ValidateTransmitterConfig(Sample());
  ASSERT_TRUE(base.has_value());
  struct Case {
    int field;
    float value;
    std::function<float(const TransmitterConfig&)> read;
  };
  const Case taken[] = {
      {5, 7.074e6f, [](const TransmitterConfig& c) { return c.FrequencyHz; }},
      {6, 5, [](const TransmitterConfig& c) { return c.PowerWatts; }},
      {9, 1.5f, [](const TransmitterConfig& c) { return c.Gain; }},
      {10, 3000, [](const TransmitterConfig& c) { return c.BandwidthHz; }},
      {11, 100, [](const TransmitterConfig& c) { return c.LowCutHz; }},
      {13, 0.25f, [](const TransmitterConfig& c) { return c.Fraction; }},
      {14, 3, [](const TransmitterConfig& c) { return c.FinalDriveDb; }},
      {22, 90, [](const TransmitterConfig& c) { return c.MainsHumDb; }},
      {28, 8, [](const TransmitterConfig& c) { return c.CwKeyRiseMs; }},
  };
  for (const Case& c : taken) {
    // WithLiveField gives back a new record and each row starts again from *base, so edits do not
    // add up from row to row.
    auto next = WithLiveField(*base, c.field, c.value);
    ASSERT_TRUE(next.has_value()) << c.field << ": " << next.error().message;
    EXPECT_EQ(c.read(*next), c.value) << c.field;
    TransmitterConfig back = *next;
    // Everything else as it was: putting the old value back gives the base.
    auto undone = WithLiveField(back, c.field, c.read(*base));
    ASSERT_TRUE(undone.has_value());
    EXPECT_EQ(*undone, *base) << c.field;
  }
  // 96000 passes as a sample rate in an earlier test, so field 8 is refused for its number and not
  // for the value. Fields 5, 6, 10, 13 and 22 are open to edits, so there the value is judged: -5
  // for mainsHumDb lies below its range of 0 to 120 and gives the knob range code.
  const struct {
    int field;
    float value;
    std::string_view code;
  } refused[] = {
      {7, 1, kTxConfigLiveFieldInvalid},  {8, 96000, kTxConfigLiveFieldInvalid}, {12, 440, kTxConfigLiveFieldInvalid},
      {0, 1, kTxConfigLiveFieldInvalid},  {4, 1, kTxConfigLiveFieldInvalid},     {29, 1, kTxConfigLiveFieldInvalid},
      {-1, 1, kTxConfigLiveFieldInvalid}, {5, 0, kTxConfigFrequencyInvalid},     {5, kNaN, kTxConfigFrequencyInvalid},
      {6, -1, kTxConfigPowerInvalid},     {10, kInf, kTxConfigBandwidthInvalid}, {13, 2, kTxConfigFractionInvalid},
      {22, -5, kTxConfigKnobRange},
  };
  for (const auto& r : refused) {
    auto next = WithLiveField(*base, r.field, r.value);
    ASSERT_FALSE(next.has_value()) << r.field;
    EXPECT_EQ(next.error().code, r.code) << r.field << ": " << next.error().message;
  }
}

}  // namespace
}  // namespace tarvo
