// Valid reference records for the protocol tests, each field a distinct
// value so that a swapped pair of fields shows up in a round trip.
#pragma once

#include <gtest/gtest.h>

#include "reference/antenna.h"
#include "reference/geo_location.h"
#include "reference/knobs.h"
#include "reference/session_telemetry.h"
#include "reference/station_record.h"
#include "reference/transmitter_config.h"

namespace tarvo::testing_support {

// The three numbers are exact in binary floating point, so they compare equal after a round trip
// as float or double. The validator's result is dereferenced unchecked and has to be a success.
inline GeoLocation SampleLocation() { return *ValidateGeoLocation(51.5, -0.125, 35.25); }

// A test that needs another text can pass its own `deck`; the remaining fields stay fixed.
inline AntennaSpec SampleAntenna(std::string deck = "CM test\nEN\n") {
  return *ValidateAntennaSpec(AntennaType("DIPOLE"), 10.5f, 45.0f, 1.25f, 20.0f, std::move(deck));
}

inline StationRecord SampleStation() {
  auto s = ValidateStationRecord("Alpha", SampleLocation(), SampleAntenna(), 1.5f, 2.5f, 3.5f, 7, 9, "note");
  // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value. On
  // failure it logs the validator's reason before the dereference below.
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message);
  return *s;
}

inline TransmitterConfig SampleConfig() {
  KnobValues knobs = DefaultKnobValues();
  // Moves each knob by 0.25, upward unless that passes the highest value: a default of 1 under a
  // limit of 1 becomes 0.75. At their defaults, a knob lost by the codec could go unnoticed.
  for (const KnobInfo& k : Knobs())  // off the defaults, inside the ranges
    knobs[k.index] = k.default_value + 0.25f <= k.highest ? k.default_value + 0.25f : k.default_value - 0.25f;
  auto c = ValidateTransmitterConfig({.name = "N0CALL",
                                      .location = SampleLocation(),
                                      .antenna = SampleAntenna(),
                                      .mode = EmissionMode::USB,
                                      .frequency_hz = 7'100'000.0f,
                                      .power_watts = 100.0f,
                                      .source = SourceKind::AUDIO_STREAM,
                                      .sample_rate = 48'000,
                                      .gain = 0.75f,
                                      .bandwidth_hz = 2'700.0f,
                                      .low_cut_hz = 300.0f,
                                      .tone_hz = 0.0f,
                                      .fraction = 0.5f,
                                      .knobs = knobs});
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message);
  return *c;
}

inline SessionTelemetry SampleTelemetry() {
  SessionTelemetry t;
  // The eight bytes all differ, so a wrong byte order changes the value; the negative CounterB
  // checks that the sign survives.
  t.CounterA = 0x0102030405060708;
  t.CounterB = -2;
  float* floats[] = {&t.ForwardPowerWatts,
                     &t.ReflectedPowerWatts,
                     &t.VSWR,
                     &t.AlcDb,
                     &t.FinalsTemperatureC,
                     &t.BufferSeconds,
                     &t.ValueA,
                     &t.ValueB,
                     &t.ValueC,
                     &t.ValueD,
                     &t.ValueE,
                     &t.ValueF,
                     &t.ValueG,
                     &t.ValueH,
                     &t.ValueI,
                     &t.ValueJ};
  // The values run 1.5, 3.0 and so on up to 24.0, no two alike and all exact as floats. The bound
  // must equal the number of addresses above.
  for (int i = 0; i < 16; ++i) *floats[i] = float(i + 1) * 1.5f;
  t.FlagA = true;
  return t;
}

}  // namespace tarvo::testing_support
