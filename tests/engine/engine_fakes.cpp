/*
 * Builds a transmitter configuration that has passed the real validators, and polls for conditions
 * that other threads bring about.
 */
#include "engine/engine_fakes.h"

#include <stdexcept>
#include <thread>

#include "reference/knobs.h"

namespace tarvo::test {

TransmitterConfig TestConfig(std::string_view mode, int64_t rate, std::string_view source) {
  auto antenna = ValidateAntennaSpec(AntennaType::DIPOLE, 10, 90, 0.5f, 20, "");
  // A refused value throws, so a test never goes on with a configuration that breaks the
  // validators' rules.
  if (!antenna) throw std::logic_error(antenna.error().message);
  auto cfg = ValidateTransmitterConfig("N0CALL", GeoLocation{51.5, -0.1, 30}, *antenna,
                                       EmissionMode(mode), 7'100'000, 100, SourceKind(source), rate,
                                       1.0f, 2700, 300, 440, 0.5f, DefaultKnobValues());
  if (!cfg) throw std::logic_error(cfg.error().message);
  return *cfg;
}

bool Eventually(const std::function<bool()>& pred, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The predicate runs before the clock is read, so even a zero timeout tests it once.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace tarvo::test
