// The reference lists and the services' static tables.
#include "services/account/reference_data_service.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "reference/antenna.h"
#include "reference/emission_mode.h"
#include "reference/knobs.h"
#include "reference/rig_profile.h"
#include "reference/source_kind.h"
#include "services/account/service_tables.h"

namespace tarvo {
namespace {

struct FixedLua final : LuaModulationSource {
  std::vector<LuaModulationRow> rows;
  std::vector<LuaModulationRow> LuaModulationRows() const override { return rows; }
};

std::vector<std::string> Names(const auto& list) {
  std::vector<std::string> out;
  for (const auto& e : list) out.push_back(e.name);
  return out;
}

TEST(ReferenceDataService, BuiltInModulationsInTheirOrder) {
  FixedLua none;
  for (const LuaModulationSource* lua :
       {static_cast<const LuaModulationSource*>(nullptr), static_cast<const LuaModulationSource*>(&none)}) {
    auto mods = ReferenceDataService(lua).Modulations();
    EXPECT_EQ(Names(mods), (std::vector<std::string>{"AM_DSB_FC", "AM_DSB_SC", "USB", "LSB", "CW", "NFM", "WFM", "IQ",
                                                     "WSPR", "FT8"}));
    for (const auto& m : mods) {
      EmissionMode mode(m.name);
      EXPECT_EQ(m.commonName, mode.CommonName()) << m.name;
      EXPECT_EQ(m.typicalBw, mode.TypicalBandwidthHz()) << m.name;
      EXPECT_EQ(m.minimumBw, mode.MinimumBandwidthHz()) << m.name;
      EXPECT_EQ(m.digital, mode.IsDigital()) << m.name;
      EXPECT_EQ(m.audioLowCut, mode.TypicalAudioLowCutHz()) << m.name;
      EXPECT_EQ(m.audioHighCut, mode.TypicalAudioHighCutHz()) << m.name;
    }
  }
}

TEST(ReferenceDataService, LuaModulationsFollowTheBuiltIns) {
  FixedLua lua;
  lua.rows = {{"lua:Beacon", "Beacon (Lua)", 2400.0}, {"lua:wide", "wide (Lua)", 1e300}};
  auto mods = ReferenceDataService(&lua).Modulations();
  ASSERT_EQ(mods.size(), 12u);
  EXPECT_EQ(mods[9].name, "FT8");
  EXPECT_EQ(mods[10], (ModulationInfo{.name = "lua:Beacon",
                                      .commonName = "Beacon (Lua)",
                                      .typicalBw = 2400,
                                      .minimumBw = 2400,
                                      .digital = false,
                                      .audioLowCut = 0,
                                      .audioHighCut = 0}));
  // Narrowed to a 32-bit float as it stands.
  EXPECT_EQ(mods[11].typicalBw, static_cast<float>(1e300));
}

TEST(ReferenceDataService, PresetsCopyTheRigProfilesFieldByField) {
  auto presets = ReferenceDataService(nullptr).Presets();
  auto profiles = BuiltInRigProfiles();
  ASSERT_EQ(presets.size(), 19u);
  for (std::size_t i = 0; i < presets.size(); ++i) {
    const RigProfile& p = profiles[i];
    const RadioPreset& r = presets[i];
    EXPECT_EQ(r.name, p.Name());
    EXPECT_EQ(r.displayName, p.DisplayName());
    EXPECT_EQ(r.defaultPowerWatts, p.DefaultPowerWatts());
    std::vector<float> knobs{r.finalDriveDb,       r.paHeadroomDb,
                             r.audioCompressionDb, r.paSoftness,
                             r.paAmPmDeg,          r.carrierLeakDb,
                             r.oppSidebandDb,      r.frequencyOffsetHz,
                             r.mainsHumDb,         r.mainsHumHz,
                             r.amModulationIndex,  r.paSupplySagDb,
                             r.txNoiseFloorDb,     r.oscillatorPhaseNoiseDb,
                             r.cwKeyRiseMs};
    EXPECT_EQ(knobs, std::vector<float>(p.KnobFigures().begin(), p.KnobFigures().end())) << r.name;
  }
}

TEST(ReferenceDataService, AntennaTypesCombineBothTables) {
  auto antennas = ReferenceDataService(nullptr).AntennaTypes();
  EXPECT_EQ(Names(antennas), (std::vector<std::string>{"DIPOLE", "INVERTED_V", "VERTICAL", "YAGI_3EL", "YAGI_5EL",
                                                       "LOOP", "LONGWIRE", "BEVERAGE", "EFHW_32M_49_1"}));
  EXPECT_EQ(antennas[0].displayName, "Dipole");
  EXPECT_EQ(antennas[0].defaultLen, 10.1f);
  EXPECT_EQ(antennas[0].defaultFeed, 1.0f);
  EXPECT_EQ(antennas[8].defaultLen, 32.5f);
  EXPECT_EQ(antennas[8].defaultFeed, 0.6f);
  EXPECT_TRUE(antennas[3].directional);
  for (const auto& a : antennas) {
    AntennaType t(a.name);
    EXPECT_EQ(a.gainDbi, t.TypicalGainDbi()) << a.name;
    EXPECT_EQ(a.directional, t.IsDirectional()) << a.name;
    EXPECT_FALSE(a.displayName.empty()) << a.name;
    EXPECT_FALSE(a.lengthLabel.empty()) << a.name;
  }
}

TEST(ReferenceDataService, FixedLists) {
  ReferenceDataService reference(nullptr);
  EXPECT_EQ(reference.SampleRates(), (std::vector<int64_t>{48000, 96000, 192000, 384000, 44100, 88200, 176400}));
  auto grounds = reference.GroundTypes();
  ASSERT_EQ(grounds.size(), 7u);
  EXPECT_EQ(grounds[0], "AVERAGE");
  EXPECT_EQ(grounds[2], "PERFECT");
  EXPECT_EQ(grounds[4], "GOOD");
  EXPECT_EQ(std::set<std::string>(grounds.begin(), grounds.end()).size(), 7u);
  EXPECT_EQ(reference.Version(), "0.3.5");

  auto sources = reference.SourceTypes();
  std::set<std::string> kinds;
  for (const auto& s : sources) {
    EXPECT_EQ(s.size(), 3u);
    EXPECT_FALSE(s.at("label").empty());
    EXPECT_FALSE(s.at("hint").empty());
    EXPECT_TRUE(ParseSourceKind(s.at("name")).second) << s.at("name");
    kinds.insert(s.at("name"));
  }
  EXPECT_EQ(kinds.size(), 5u);
}

TEST(ServiceTables, AntennaDisplayTableHasOneRowPerKind) {
  auto rows = AntennaDisplayTable();
  ASSERT_EQ(rows.size(), 9u);
  std::set<std::string_view> kinds;
  for (const auto& row : rows) {
    kinds.insert(row.type);
    EXPECT_NE(FindAntennaTypeInfo(row.type), nullptr) << row.type;
    EXPECT_EQ(row.info.defaultFeed != 1.0f, row.type == "EFHW_32M_49_1") << row.type;
  }
  EXPECT_EQ(kinds.size(), 9u);
  EXPECT_EQ(FindAntennaDisplay("RHOMBIC"), nullptr);
}

TEST(ServiceTables, SettingKeyResolution) {
  struct Case {
    std::string key;
    std::string want;  // empty: refused
  };
  for (const Case& c : std::vector<Case>{
           {"rf.freq", "rf.frequencyHz"},
           {"rf.frequencyHz", "rf.frequencyHz"},
           {"station.latitude", "station.lat"},
           {"rf.paHeadroomDb", "rf.paHeadroomDb"},
           {"ui.theme", "ui.theme"},
           {"rf.Freq", ""},
           {"rf.nothing", ""},
           {"", ""},
       }) {
    auto r = ResolveSettingKey(c.key);
    if (c.want.empty()) {
      ASSERT_FALSE(r) << c.key;
      EXPECT_EQ(r.error().code, kUnknownSettingKey);
      EXPECT_NE(r.error().message.find("\"" + c.key + "\""), std::string::npos) << r.error().message;
    } else {
      ASSERT_TRUE(r) << c.key;
      EXPECT_EQ(*r, c.want);
    }
  }
}

TEST(ServiceTables, SettingKeysMatchTheTransmitForm) {
  auto known = KnownSettingKeys();
  std::set<std::string> set(known.begin(), known.end());
  EXPECT_EQ(known.size(), 35u);
  EXPECT_EQ(set.size(), 35u);
  for (const KnobInfo& k : Knobs()) EXPECT_TRUE(set.count("rf." + std::string(k.key))) << k.key;
  auto aliases = SettingKeyAliases();
  EXPECT_EQ(aliases.size(), 7u);
  for (const auto& a : aliases) {
    // Every alias stands for a known key and is not one itself, so the
    // alias table always decides.
    EXPECT_TRUE(set.count(std::string(a.canonical))) << a.alias;
    EXPECT_FALSE(set.count(std::string(a.alias))) << a.alias;
  }
}

}  // namespace
}  // namespace tarvo
