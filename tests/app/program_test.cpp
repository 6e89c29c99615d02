// The real program, started as a user or try-station starts it: serving
// without a window, quitting on SIGTERM, its listening address rules and a
// page that goes away mid-answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/station.h"
#include "app/station_process.h"
#include "fake_account_service.h"
#include "kit/method_ids.h"
#include "peers/game_server/fake_game_server.h"
#include "support/loopback.h"

namespace tarvo::app_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace ids = method_ids;

using testing_support::HeldPort;

// Counts newlines, so a last line without one is not counted. The tests use it to require exactly
// one line of error output.
std::size_t Lines(const std::string& text) { return std::size_t(std::count(text.begin(), text.end(), '\n')); }

TEST(Program, ServesThePageAndQuitsOnSigterm) {
  // Port 0 takes a free port, so tests can run beside each other; tarvo.port() tells which one it
  // became.
  StationProcess tarvo({{"TARVO_LISTEN", "127.0.0.1:0"}});
  ASSERT_TRUE(tarvo.WaitServing()) << tarvo.Stderr();
  Json version = tarvo.Call(ids::ReferenceDataService::Version.id, Json::array());
  ASSERT_TRUE(version.contains("result")) << version;
  EXPECT_TRUE(version["result"].is_string());
  kit_test::RawRequest get;
  // This request is built by hand, so the station's cookie has to be added here.
  get.headers = {{"Cookie", tarvo.cookie()}};
  auto page = kit_test::Exchange(tarvo.port(), get);
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<div id=\"app\""));
  tarvo.Signal(SIGTERM);
  EXPECT_EQ(tarvo.Wait(), 0) << tarvo.Stderr();
  // A normal run and a requested quit leave stderr empty; the tests below count its lines on that
  // basis.
  EXPECT_EQ(tarvo.Stderr(), "");
}

TEST(Program, TheAccountAddressComesFromTheDevelopmentVariable) {
  StationProcess tarvo({{"TARVO_LISTEN", "127.0.0.1:0"}, {"TARVO_DEV_ACCOUNT_URL", "https://accounts.example.org"}});
  ASSERT_TRUE(tarvo.WaitServing()) << tarvo.Stderr();
  EXPECT_EQ(tarvo.Call(ids::AccountService::BaseURL.id, Json::array())["result"], "https://accounts.example.org");
  tarvo.Signal(SIGTERM);
  EXPECT_EQ(tarvo.Wait(), 0);

  // The scheme is not one the station accepts, so it ends with status 1 before serving. The single
  // line must name the variable, which tells the user what to correct.
  StationProcess refused({{"TARVO_LISTEN", "127.0.0.1:0"}, {"TARVO_DEV_ACCOUNT_URL", "gopher://accounts"}});
  EXPECT_EQ(refused.Wait(), 1);
  EXPECT_EQ(Lines(refused.Stderr()), 1u) << refused.Stderr();
  EXPECT_THAT(refused.Stderr(), HasSubstr("TARVO_DEV_ACCOUNT_URL"));
}

TEST(Program, ASetListenAddressThatIsTakenEndsTheProgram) {
  HeldPort held;
  ASSERT_NE(held.port(), 0);
  // An address set by the user is binding: when it is taken, the station ends and names it. Only
  // the default address falls back to another port, as a test further down shows.
  const std::string address = "127.0.0.1:" + std::to_string(held.port());
  StationProcess tarvo({{"TARVO_LISTEN", address}});
  EXPECT_EQ(tarvo.Wait(), 1);
  EXPECT_EQ(Lines(tarvo.Stderr()), 1u) << tarvo.Stderr();
  EXPECT_THAT(tarvo.Stderr(), HasSubstr(address));
  EXPECT_THAT(tarvo.Stdout(), Not(HasSubstr("interface at")));
}

TEST(Program, ASecondStationOnTheFirstOnesSetAddressEnds) {
  StationProcess first({{"TARVO_LISTEN", "127.0.0.1:0"}});
  ASSERT_TRUE(first.WaitServing()) << first.Stderr();
  // The first station's real port becomes the second one's set address, so the two are sure to
  // collide.
  const std::string address = "127.0.0.1:" + std::to_string(first.port());
  StationProcess second({{"TARVO_LISTEN", address}});
  EXPECT_EQ(second.Wait(std::chrono::seconds(30)), 1) << second.Stdout();
  EXPECT_EQ(Lines(second.Stderr()), 1u) << second.Stderr();
  EXPECT_THAT(second.Stderr(), HasSubstr(address));
  // The first one still answers every call on its address.
  for (int i = 0; i < 10; ++i) {
    // Asked ten times, because if both processes listened on the port, a single call could reach
    // the first one by luck.
    EXPECT_TRUE(first.Call(ids::ReferenceDataService::Version.id, Json::array()).contains("result")) << i;
  }
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
}

TEST(Program, TheUsualPortTakenFallsBackToAFreeOne) {
  // Held here, or already held by another program on this machine: either
  // way the usual port is taken.
  const int usual = std::stoi(std::string(app::kDefaultListen.substr(app::kDefaultListen.rfind(':') + 1)));
  // Whether this bind worked is not checked, unlike in the test above: it fails when another
  // program has the port, and that serves as well.
  HeldPort held(usual);
  StationProcess tarvo;  // no TARVO_LISTEN
  ASSERT_TRUE(tarvo.WaitServing()) << tarvo.Stderr();
  EXPECT_NE(tarvo.port(), usual);
  // One line tells both halves of the story: the usual address that was taken and the port used
  // instead.
  EXPECT_EQ(Lines(tarvo.Stderr()), 1u) << tarvo.Stderr();
  EXPECT_THAT(tarvo.Stderr(), HasSubstr(std::string(app::kDefaultListen)));
  EXPECT_THAT(tarvo.Stderr(), HasSubstr(std::to_string(tarvo.port())));
  EXPECT_TRUE(tarvo.Call(ids::ReferenceDataService::Version.id, Json::array()).contains("result"));
  tarvo.Signal(SIGTERM);
  EXPECT_EQ(tarvo.Wait(), 0);
}

TEST(Program, APageGoneMidAnswerLeavesItRunning) {
  StationProcess tarvo({{"TARVO_LISTEN", "127.0.0.1:0"}});
  ASSERT_TRUE(tarvo.WaitServing()) << tarvo.Stderr();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(tarvo.port()) + "\r\n";
  const std::string cookie = "Cookie: " + tarvo.cookie() + "\r\n";
  // The largest answers the program has: the page's script and the preset list.
  const std::string body =
      DumpJson({{"id", 1}, {"method", ids::ReferenceDataService::Presets.id}, {"args", Json::array()}});
  // Written out by hand because the client has to vanish without reading the answer.
  // Content-Length comes from the body itself; a wrong number would leave the station waiting for
  // more or cut the JSON short.
  const std::string call = "POST /kit/call HTTP/1.1\r\n" + host + cookie +
                           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body;
  const std::string events = "GET /kit/events HTTP/1.1\r\n" + host + cookie + "\r\n";
  const std::string page = "GET / HTTP/1.1\r\n" + host + cookie + "\r\n";
  for (int i = 0; i < 10; ++i) {
    for (const std::string* text : {&call, &events, &page}) {
      kit_test::RawConnection c(tarvo.port());
      ASSERT_TRUE(c.ok());
      // Lingering switched on with a time of zero makes close drop the connection at once instead
      // of finishing it in order.
      linger reset{1, 0};  // close with a reset: later writes fail with EPIPE
      // The request is sent whole and nothing reads the answer. The connection ends with each pass
      // of the loop, while the station may still be writing to it.
      ASSERT_TRUE(c.Send(*text));
      ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
  }
  // Writing to a connection that was reset raises SIGPIPE, which by default ends the process.
  // Still running after 30 such connections, and answering a call, shows that the station
  // withstands it.
  EXPECT_TRUE(tarvo.Running());
  EXPECT_TRUE(tarvo.Call(ids::ReferenceDataService::Version.id, Json::array()).contains("result"));
  tarvo.Signal(SIGTERM);
  EXPECT_EQ(tarvo.Wait(), 0) << tarvo.Stderr();
}

// A station signed in to the fake account service and connected to the
// fake game server, both in this process.
class ConnectedProgram : public ::testing::Test {
 protected:
  // The order follows from what each step needs: the account service must be up before the station
  // starts, since its address goes into the station's environment, and the game server's port goes
  // into the Connect call. Login comes before Connect.
  void SetUp() override {
    auto game = fake::FakeGameServer::Start({.transport = fake::FakeTransport::Plain});
    ASSERT_TRUE(game) << game.error().message;
    game_ = std::move(*game);
    fake::FakeScript script;
    script.session.telemetry_period = std::chrono::milliseconds(100);
    game_->SetScript(script);
    ASSERT_TRUE(account_.Start(0));
    // Built here and not as a plain member, because the account address exists only once that
    // service has started. The list type is spelled out since make_unique cannot deduce it from
    // braces. Both fakes speak without TLS, hence the two switches.
    tarvo_ = std::make_unique<StationProcess>(
        std::initializer_list<std::pair<std::string, std::string>>{{"TARVO_LISTEN", "127.0.0.1:0"},
                                                                   {"TARVO_ACCOUNT_PLAIN_HTTP", "true"},
                                                                   {"TARVO_DEV_PLAIN_LOOPBACK_SERVER", "1"},
                                                                   {"TARVO_DEV_ACCOUNT_URL", account_.BaseUrl()}});
    ASSERT_TRUE(tarvo_->WaitServing()) << tarvo_->Stderr();
    Json login = tarvo_->Call(ids::AccountService::StartLogin.id, Json::array());
    ASSERT_TRUE(login.contains("result")) << login;
    // The fake service grants the login on the third poll. The answers are not checked here; a
    // login that failed shows up in the Connect call.
    for (int i = 0; i < 3; ++i)
      tarvo_->Call(ids::AccountService::PollLogin.id, Json::array({login["result"]["deviceCode"]}));
    Json connected = tarvo_->Call(ids::ServerService::Connect.id, Json::array({Server()}));
    ASSERT_TRUE(connected.contains("result")) << connected;
    // The control link is the first connection the game server sees, number 0. The tests wait for
    // number 1, the session's own.
    control_ = game_->WaitForConnection(0);
    ASSERT_NE(control_, nullptr);
  }

  // Valid only after SetUp has started the game server, whose port it reads.
  Json Server() const {
    return {{"serverId", "local"},
            {"displayName", "Local"},
            {"host", "127.0.0.1"},
            {"port", game_->Port()},
            {"description", ""}};
  }

  // A session whose signal the server makes itself: nothing to read here.
  static Json GeneratedSession() {
    return {{"label", "test"},
            {"callsign", "N0CALL"},
            {"lat", 51.5},
            {"lon", -0.1},
            {"frequencyHz", 7.1e6},
            {"powerWatts", 100},
            {"modulation", "USB"},
            {"bandwidthHz", 2700},
            {"autoBandwidth", true},
            {"sourceType", "WHITE_NOISE"},
            {"antennaType", "DIPOLE"},
            {"antennaHeight", 10}};
  }

  // Members are destroyed in reverse order, so the station goes before the two servers it talks
  // to. Connect is given the game server's real port by Server(), so the 7000 here need not match
  // it.
  fake::FakeAccountService account_{{.game_server_host = "127.0.0.1", .game_server_port = 7000}};
  std::unique_ptr<fake::FakeGameServer> game_;
  std::unique_ptr<StationProcess> tarvo_;
  std::shared_ptr<fake::FakeConnection> control_;
};

TEST_F(ConnectedProgram, SigtermEndsTheSessionBeforeTheControlLinkAndExitsZero) {
  Json started = tarvo_->Call(ids::SessionService::Start.id, Json::array({GeneratedSession()}));
  ASSERT_TRUE(started.contains("result")) << started;
  auto session = game_->WaitForConnection(1);
  ASSERT_NE(session, nullptr);
  // Without this wait the signal could arrive before the server had admitted the session, and
  // there would be nothing to end in order.
  ASSERT_TRUE(session->WaitFor([](const fake::FakeRecord& r) { return r.admitted; }));

  tarvo_->Signal(SIGTERM);
  EXPECT_EQ(tarvo_->Wait(), 0) << tarvo_->Stderr();
  // The station's exit can be seen here before the fake server has noted the closed connections.
  // Both end times must be present before they are read below.
  ASSERT_TRUE(session->WaitFor([](const fake::FakeRecord& r) { return r.ended_at.has_value(); }));
  ASSERT_TRUE(control_->WaitFor([](const fake::FakeRecord& r) { return r.ended_at.has_value(); }));
  const auto session_end = *session->Snapshot().ended_at;
  const auto control_end = *control_->Snapshot().ended_at;
  EXPECT_LT(session_end, control_end) << "the control link closed before the session ended";
  // Tells a session that the station ended on purpose from one whose connection merely dropped
  // when the process exited.
  EXPECT_TRUE(session->Snapshot().peer_ended) << "the station ends the session itself";
}

// A mono 16-bit WAV of a 1 kHz tone, `seconds` long at 48 kHz.
void WriteToneWav(const std::string& path, int seconds) {
  // Two bytes per frame: 2 seconds give 96,000 frames and 192,000 bytes of samples.
  const std::uint32_t rate = 48000, frames = rate * std::uint32_t(seconds), bytes = frames * 2;
  std::ofstream out(path, std::ios::binary);
  // Both helpers write the number's bytes as they lie in memory. WAV fields are little-endian, so
  // this needs a little-endian machine.
  auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  // The RIFF size counts everything after itself: 4 bytes for "WAVE", 24 for the format chunk and
  // 8 for the data chunk's header make 36, plus the samples.
  u32(36 + bytes);
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(rate);
  // Bytes per second, 96,000 here; then the bytes per frame and the bits per sample. The three
  // must agree with the rate and the mono format above.
  u32(rate * 2);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(bytes);
  // One period of the tone takes 48 samples. The peak of 12000 stays well below the 16-bit limit
  // of 32767, so nothing wraps in the cast.
  for (std::uint32_t i = 0; i < frames; ++i)
    u16(std::uint16_t(std::int16_t(12000 * std::sin(2 * M_PI * 1000 * i / rate))));
}

TEST_F(ConnectedProgram, AServerGoneMidStreamLeavesItRunning) {
  const std::string wav = tarvo_->home() + "/tone.wav";
  WriteToneWav(wav, 2);
  // Turns the generated session into one that streams a file: now the station sends the audio
  // itself and has writes under way when the server goes. Repeating keeps the two-second tone from
  // running out before that.
  Json request = GeneratedSession();
  request["sourceType"] = "AUDIO_STREAM";
  request["fileUrl"] = wav;
  request["repeat"] = true;
  Json started = tarvo_->Call(ids::SessionService::Start.id, Json::array({request}));
  ASSERT_TRUE(started.contains("result")) << started;
  auto session = game_->WaitForConnection(1);
  ASSERT_NE(session, nullptr);
  // More than two frames received means the stream is really flowing before it is disturbed.
  ASSERT_TRUE(session->WaitFor([](const fake::FakeRecord& r) { return r.frame_count > 2; }));
  // The server stops reading, then goes away while the station writes.
  session->StopReading();
  // Time for unread audio to fill the buffers between the two, so the close meets a station with
  // data still to send.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  session->Close();
  control_->Close();
  // Right after the close the station would still be running in any case. The pause gives it time
  // to run into the broken connections before it is checked.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(tarvo_->Running()) << tarvo_->Stderr();
  EXPECT_TRUE(tarvo_->Call(ids::ReferenceDataService::Version.id, Json::array()).contains("result"));
  tarvo_->Signal(SIGTERM);
  EXPECT_EQ(tarvo_->Wait(), 0) << tarvo_->Stderr();
}

}  // namespace
}  // namespace tarvo::app_test
