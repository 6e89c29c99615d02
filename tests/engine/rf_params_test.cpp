#include "engine/rf_params.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "reference/knobs.h"

namespace tarvo {
namespace {

struct BandwidthCase {
  const char* mode;
  float in;
  float out;
};

class NormalizeRfParamsTest : public ::testing::TestWithParam<BandwidthCase> {};

Result<TransmitterConfig> Normalize(std::string_view mode, float bandwidth) {
  auto antenna = ValidateAntennaSpec(AntennaType::VERTICAL, 5, 0, 0, 0, "");
  return NormalizeRfParams({.name = "N0CALL",
                            .location = GeoLocation{1, 2, 3},
                            .antenna = *antenna,
                            .mode = EmissionMode(mode),
                            .frequency_hz = 7e6f,
                            .power_watts = 50,
                            .source = SourceKind::AUDIO_STREAM,
                            .sample_rate = 48000,
                            .gain = 1,
                            .bandwidth_hz = bandwidth,
                            .low_cut_hz = 0,
                            .tone_hz = 0,
                            .fraction = 0.5f,
                            .knobs = DefaultKnobValues()});
}

TEST_P(NormalizeRfParamsTest, ClampsTheBandwidthToTheModeRange) {
  const auto& c = GetParam();
  EXPECT_EQ(ClampBandwidthHz(c.mode, c.in), c.out);
  // Lua modulation names are no table mode, so only table modes validate.
  if (FindEmissionModeInfo(c.mode) != nullptr) {
    auto cfg = Normalize(c.mode, c.in);
    ASSERT_TRUE(cfg) << cfg.error().message;
    EXPECT_EQ(cfg->BandwidthHz, c.out);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, NormalizeRfParamsTest,
                         ::testing::Values(BandwidthCase{"USB", 100, 300}, BandwidthCase{"LSB", 299.9f, 300},
                                           BandwidthCase{"usb", 100, 160}, BandwidthCase{"CW", 10, 50},
                                           BandwidthCase{"IQ", 50, 100}, BandwidthCase{"FT8", 0, 50},
                                           BandwidthCase{"NFM", 2000, 2500}, BandwidthCase{"WFM", 200000, 200000},
                                           BandwidthCase{"WFM", 49999, 50000}, BandwidthCase{"WSPR", 0, 6},
                                           BandwidthCase{"AM_DSB_FC", 100, 160}, BandwidthCase{"my-lua-fsk", 100, 160},
                                           BandwidthCase{"USB", 2700, 2700},
                                           BandwidthCase{"USB", 20'000'000, 10'000'000},
                                           BandwidthCase{"WSPR", 10'000'000, 10'000'000}),
                         [](const auto& p) {
                           std::string name = std::string(p.param.mode) + "_" + std::to_string(p.index);
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

TEST(NormalizeRfParams, NanBandwidthStaysNanAndTheValidatorRejectsIt) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_TRUE(std::isnan(ClampBandwidthHz("USB", nan)));
  auto cfg = Normalize("USB", nan);
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().code, kTxConfigBandwidthInvalid);
}

TEST(NormalizeRfParams, InfiniteBandwidthIsCappedAndOtherFieldErrorsPassThrough) {
  auto cfg = Normalize("USB", std::numeric_limits<float>::infinity());
  ASSERT_TRUE(cfg);
  EXPECT_EQ(cfg->BandwidthHz, kMaxBandwidthHz);
  auto bad_mode = Normalize("usb", 2700);
  ASSERT_FALSE(bad_mode);
  EXPECT_EQ(bad_mode.error().code, kTxConfigModeInvalid);
}

}  // namespace
}  // namespace tarvo
