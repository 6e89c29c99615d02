// Helpers of the link tests: a valid transmitter configuration, the
// transport a test runs over (plain TCP under the loopback override, or
// TLS with the test CA), and waiting for a condition (support/eventually.h).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "peers/game_server/fake_game_server.h"
#include "protocol/dial.h"
#include "reference/transmitter_config.h"
#include "support/eventually.h"

namespace tarvo::testing_support {

using namespace std::chrono_literals;
using fake::FakeTransport;

inline TransmitterConfig MakeConfig(const SourceKind& source = SourceKind::AUDIO_STREAM, int64_t rate = 48'000) {
  auto loc = ValidateGeoLocation(51.5, -0.12, 20);
  auto antenna = ValidateAntennaSpec(AntennaType::DIPOLE, 10, 90, 1, 20, "");
  auto cfg = ValidateTransmitterConfig({.name = "N0CALL",
                                        .location = *loc,
                                        .antenna = *antenna,
                                        .mode = EmissionMode::USB,
                                        .frequency_hz = 7'100'000,
                                        .power_watts = 100,
                                        .source = source,
                                        .sample_rate = rate,
                                        .gain = 0.9f,
                                        .bandwidth_hz = 2700,
                                        .low_cut_hz = 300,
                                        .tone_hz = 0,
                                        .fraction = 0.5f,
                                        .knobs = DefaultKnobValues()});
  EXPECT_TRUE(cfg.has_value());
  return *cfg;
}

inline std::string TransportName(const ::testing::TestParamInfo<FakeTransport>& info) {
  return info.param == FakeTransport::Tls ? "Tls" : "Plain";
}

// The process-wide test CA, made once.
inline const fake::TestCa& SharedCa() {
  static auto ca = fake::TestCa::Make();
  EXPECT_TRUE(ca.has_value()) << (ca ? "" : ca.error().message);
  return *ca;
}

// Sets the dialer's environment for `t`, trusting the shared test CA.
// Called before any thread of the test starts.
inline void UseTransport(FakeTransport t) { fake::UseTransportInThisProcess(t, SharedCa()); }

inline std::unique_ptr<fake::FakeGameServer> StartServer(FakeTransport t, fake::FakeScript script,
                                                         int receive_buffer_bytes = 0) {
  UseTransport(t);
  auto s =
      fake::FakeGameServer::Start({.transport = t, .ca = &SharedCa(), .receive_buffer_bytes = receive_buffer_bytes});
  EXPECT_TRUE(s.has_value()) << (s ? "" : s.error().message);
  if (!s) return nullptr;
  (*s)->SetScript(std::move(script));
  return std::move(*s);
}

}  // namespace tarvo::testing_support
