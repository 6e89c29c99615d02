/*
 * Checks one typical bandwidth, which shows the test program builds and runs.
 */
#include <gtest/gtest.h>

#include "reference/transmitter_config.h"

namespace tarvo {
namespace {

TEST(Smoke, Builds) { EXPECT_EQ(EmissionMode::USB.TypicalBandwidthHz(), 2700.0f); }

}  // namespace
}  // namespace tarvo
