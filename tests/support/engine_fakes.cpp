/*
 * Builds the validated configuration that test runs start from, and plays the client that feeds IQ
 * pairs to a loopback TCP port.
 */
#include "support/engine_fakes.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

#include "reference/knobs.h"
#include "support/loopback.h"

namespace tarvo::test {

// A mode, rate or source that validation rejects surfaces as a logic_error carrying the
// validator's message, so a caller gets a valid configuration or an exception.
TransmitterConfig TestConfig(std::string_view mode, int64_t rate, std::string_view source) {
  auto antenna = ValidateAntennaSpec(AntennaType::DIPOLE, 10, 90, 0.5f, 20, "");
  if (!antenna) throw std::logic_error(antenna.error().message);
  auto cfg = ValidateTransmitterConfig({.name = "N0CALL",
                                        .location = GeoLocation{51.5, -0.1, 30},
                                        .antenna = *antenna,
                                        .mode = EmissionMode(mode),
                                        .frequency_hz = 7'100'000,
                                        .power_watts = 100,
                                        .source = SourceKind(source),
                                        .sample_rate = rate,
                                        .gain = 1.0f,
                                        .bandwidth_hz = 2700,
                                        .low_cut_hz = 300,
                                        .tone_hz = 440,
                                        .fraction = 0.5f,
                                        .knobs = DefaultKnobValues()});
  if (!cfg) throw std::logic_error(cfg.error().message);
  return *cfg;
}

IqClient::IqClient(int port) : fd_(testing_support::ConnectLoopback(port)) {}

// Calls value twice for each k, so it must give the same answer both times for Q to be exactly -I.
// With n = 3 the buffer holds 6 floats, 24 bytes.
bool IqClient::SendPairs(int n, const std::function<float(int)>& value) {
  std::vector<float> buf;
  buf.reserve(static_cast<std::size_t>(2 * n));
  for (int k = 0; k < n; ++k) {
    buf.push_back(value(k));
    buf.push_back(-value(k));
  }
  const auto bytes = buf.size() * sizeof(float);  // the host is little-endian, as the port wants
  // One send with no retry: a partial write also returns false, though some bytes have gone out.
  // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the test
  // process.
  return ::send(fd_.Get(), buf.data(), bytes, MSG_NOSIGNAL) == static_cast<ssize_t>(bytes);
}

}  // namespace tarvo::test
