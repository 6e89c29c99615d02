// Writes a starting corpus for the fuzz target: well-formed frames of
// several kinds in each direction, made with the codec so that the
// fuzzer starts from inputs that get past the first checks.
//
//   protocol_fuzz_seeds <dir>
#include <cstdio>
#include <fstream>
#include <string>

#include "protocol/catalog_downlink.h"
#include "protocol/control_requests.h"
#include "protocol/health_downlink.h"
#include "protocol/hello.h"
#include "protocol/registry.h"
#include "protocol/session_downlink.h"
#include "protocol/session_uplink.h"
#include "protocol/world_downlink.h"

namespace {

using namespace tarvo;

// Shared by all Seed calls so each file gets its own number. It starts at 0 on each run, so a
// rerun into the same directory overwrites the earlier seeds.
int written = 0;

// Puts `mode` ahead of the body because FuzzDecode takes its reader from the low two bits of the
// first byte. The mode has to match how the body was built, or the seed stops at the first checks.
void Seed(const std::string& dir, uint8_t mode, const Bytes& body) {
  std::ofstream out(dir + "/seed-" + std::to_string(written++), std::ios::binary);
  out.put(char(mode));
  out.write(reinterpret_cast<const char*>(body.data()), std::streamsize(body.size()));
}

// Packs the messages back to back in one buffer, each with its kind byte, the way ReadFrames
// consumes them. The registry must be the one for the direction that the seed's mode selects.
Bytes Frames(const MessageRegistry& registry, std::initializer_list<WireMessage> messages) {
  Bytes out;
  VectorSink sink(out);
  for (const auto& m : messages) IgnoreError(registry.Write(sink, m), "a seed is only a starting point");
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus dir>\n", argv[0]);
    return 2;
  }
  std::string dir = argv[1];
  SessionAnswerMsg answer;
  answer.message = "welcome";
  answer.principalId = UuidFromParts(1, 2);
  answer.permissions = {"a", "b"};
  StationInfo station{"id", "W1AW", true, 14.2e6f, "USB", 100, 41.7, -72.7, "x", 1.5f};
  HealthReportMsg health;
  health.Status = "ok";
  // One default row in each list makes the seed reach the row readers, which an empty list would
  // skip.
  health.Transmitters.resize(1);
  health.Receivers.resize(1);
  CatalogEntryMsg entry{4, true, "Pack", "preset", 2, {{"main.lua", "return {}"}}};
  WeatherFieldMsg weather;
  weather.Quantity = WeatherQuantity::RAIN_RATE;
  weather.Width = 2;
  weather.Height = 2;
  // Four values for the 2 by 2 grid set above.
  weather.Values = {1, 2, 3, 4};

  const MessageRegistry& down = DownlinkRegistry();
  const MessageRegistry& up = UplinkRegistry();
  Seed(dir, 0, Frames(down, {WireMessage(answer), WireMessage(QueuePositionMsg{1, 2}), WireMessage(AcceptedMsg{})}));
  Seed(dir, 0,
       Frames(down, {WireMessage(TelemetryMsg{}), WireMessage(LiveEditAckMsg{{{5, true, 1.0f}}}),
                     WireMessage(KickMsg{"bye"})}));
  Seed(
      dir, 0,
      Frames(down, {WireMessage(StationListMsg{{station, station}}),
                    WireMessage(MonitorFrameMsg{"id", 48000, {0.5f, -0.5f}}), WireMessage(BannerMsg{1, "notice", 5})}));
  Seed(dir, 0,
       Frames(down, {WireMessage(CoverageMsg{1, true, "n", 2, 4, 2, std::vector<float>(8, -90.0f)}),
                     WireMessage(health), WireMessage(entry), WireMessage(weather)}));
  Seed(dir, 0,
       Frames(down, {WireMessage(CatalogListMsg{}), WireMessage(DownlinkKind31Msg{{1, 2}, {3}}),
                     WireMessage(DownlinkKind15Msg{true, {"a"}, 1, 2}), WireMessage(DownlinkKind2Msg{{1}})}));
  Seed(dir, 1,
       Frames(up, {WireMessage(IqBlockMsg{{0.5f, -0.25f}}), WireMessage(*NewLiveEditMsg({{5, 7.1e6f}})),
                   WireMessage(MonitorStartMsg{"id"}), WireMessage(HealthRequestMsg{})}));
  Seed(dir, 1,
       Frames(up, {WireMessage(CatalogUploadMsg{"preset", "P", "d", {"c"}, {{"a.lua", "x"}}}),
                   WireMessage(UplinkKind11Msg{"x"}), WireMessage(ModerationCommandMsg{"BAN", "a", "b", 1})}));
  // Mode 2 expects a preamble followed by uplink frames in one stream, so the two parts are built
  // separately and joined. The preamble has no kind byte and is written directly, not through a
  // registry.
  Bytes hello;
  {
    VectorSink sink(hello);
    StreamWriter w(sink);
    HelloPreamble::For(ConnectionRole::Control, "ticket").Write(w);
  }
  Bytes rest = Frames(up, {WireMessage(StationListRequestMsg{})});
  hello.insert(hello.end(), rest.begin(), rest.end());
  Seed(dir, 2, hello);
  Bytes body = Frames(down, {WireMessage(answer)});
  // Drops the leading kind byte that the registry wrote: mode 3 hands the stream straight to
  // SessionAnswerMsg::Read, which starts at the status byte.
  Seed(dir, 3, Bytes(body.begin() + 1, body.end()));
  return 0;
}
