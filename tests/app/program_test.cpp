// The real program, started as a user or try-station starts it: serving
// without a window, quitting on SIGTERM, its listening address rules and a
// page that goes away mid-answer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/station.h"
#include "app/station_process.h"
#include "kit/method_ids.h"
#include "support/loopback.h"

namespace tarvo::app_test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
namespace ids = method_ids;

using testing_support::HeldPort;

std::size_t Lines(const std::string& text) { return std::size_t(std::count(text.begin(), text.end(), '\n')); }

TEST(Program, ServesThePageAndQuitsOnSigterm) {
  StationProcess tarvo({{"TARVO_LISTEN", "127.0.0.1:0"}});
  ASSERT_TRUE(tarvo.WaitServing()) << tarvo.Stderr();
  Json version = tarvo.Call(ids::ReferenceDataService::Version.id, Json::array());
  ASSERT_TRUE(version.contains("result")) << version;
  EXPECT_TRUE(version["result"].is_string());
  kit_test::RawRequest get;
  get.headers = {{"Cookie", tarvo.cookie()}};
  auto page = kit_test::Exchange(tarvo.port(), get);
  EXPECT_EQ(page.status, 200);
  EXPECT_THAT(page.body, HasSubstr("<div id=\"app\""));
  tarvo.Signal(SIGTERM);
  EXPECT_EQ(tarvo.Wait(), 0) << tarvo.Stderr();
  EXPECT_EQ(tarvo.Stderr(), "");
}

TEST(Program, TheAccountAddressComesFromTheDevelopmentVariable) {
  StationProcess tarvo({{"TARVO_LISTEN", "127.0.0.1:0"}, {"TARVO_DEV_ACCOUNT_URL", "https://accounts.example.org"}});
  ASSERT_TRUE(tarvo.WaitServing()) << tarvo.Stderr();
  EXPECT_EQ(tarvo.Call(ids::AccountService::BaseURL.id, Json::array())["result"], "https://accounts.example.org");
  tarvo.Signal(SIGTERM);
  EXPECT_EQ(tarvo.Wait(), 0);

  StationProcess refused({{"TARVO_LISTEN", "127.0.0.1:0"}, {"TARVO_DEV_ACCOUNT_URL", "gopher://accounts"}});
  EXPECT_EQ(refused.Wait(), 1);
  EXPECT_EQ(Lines(refused.Stderr()), 1u) << refused.Stderr();
  EXPECT_THAT(refused.Stderr(), HasSubstr("TARVO_DEV_ACCOUNT_URL"));
}

TEST(Program, ASetListenAddressThatIsTakenEndsTheProgram) {
  HeldPort held;
  ASSERT_NE(held.port(), 0);
  const std::string address = "127.0.0.1:" + std::to_string(held.port());
  StationProcess tarvo({{"TARVO_LISTEN", address}});
  EXPECT_EQ(tarvo.Wait(), 1);
  EXPECT_EQ(Lines(tarvo.Stderr()), 1u) << tarvo.Stderr();
  EXPECT_THAT(tarvo.Stderr(), HasSubstr(address));
  EXPECT_THAT(tarvo.Stdout(), Not(HasSubstr("interface at")));
}

TEST(Program, TheUsualPortTakenFallsBackToAFreeOne) {
  // Held here, or already held by another program on this machine: either
  // way the usual port is taken.
  const int usual = std::stoi(std::string(app::kDefaultListen.substr(app::kDefaultListen.rfind(':') + 1)));
  HeldPort held(usual);
  StationProcess tarvo;  // no TARVO_LISTEN
  ASSERT_TRUE(tarvo.WaitServing()) << tarvo.Stderr();
  EXPECT_NE(tarvo.port(), usual);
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
  const std::string body = DumpJson({{"id", 1}, {"method", ids::ReferenceDataService::Presets.id}, {"args", Json::array()}});
  const std::string call = "POST /kit/call HTTP/1.1\r\n" + host + cookie +
                           "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\n\r\n" + body;
  const std::string events = "GET /kit/events HTTP/1.1\r\n" + host + cookie + "\r\n";
  const std::string page = "GET / HTTP/1.1\r\n" + host + cookie + "\r\n";
  for (int i = 0; i < 10; ++i) {
    for (const std::string* text : {&call, &events, &page}) {
      kit_test::RawConnection c(tarvo.port());
      ASSERT_TRUE(c.ok());
      linger reset{1, 0};  // close with a reset: later writes fail with EPIPE
      ASSERT_TRUE(c.Send(*text));
      ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
  }
  EXPECT_TRUE(tarvo.Running());
  EXPECT_TRUE(tarvo.Call(ids::ReferenceDataService::Version.id, Json::array()).contains("result"));
  tarvo.Signal(SIGTERM);
  EXPECT_EQ(tarvo.Wait(), 0) << tarvo.Stderr();
}

}  // namespace
}  // namespace tarvo::app_test
