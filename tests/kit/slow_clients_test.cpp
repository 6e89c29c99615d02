// Clients that send their request slowly, over real loopback sockets: a
// head that is not whole within about a second ends its connection, and
// however many such clients hold connections, the page's calls are
// answered. Kept connections and pipelined requests still work, since a
// connection goes back to the watch after every answer.
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <memory>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kit/application.h"
#include "kit/raw_http.h"
#include "kit/slow_crowd.h"
#include "kit/test_service.h"
#include "kit_test/method_ids.h"
#include "support/loopback.h"

namespace tarvo::kit_test {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

class SlowClients : public ::testing::Test {
 protected:
  void SetUp() override {
    kit::AppOptions options = TestAppOptions(service_);
    options.announce = nullptr;
    app_ = std::make_unique<kit::Application>(std::move(options));
    ASSERT_TRUE(BindTestService(*app_, service_));
    ASSERT_TRUE(app_->Start());
    port_ = app_->Port();
    cookie_ = SessionCookie(*app_);
  }

  std::string CallText(int a, int b, bool close = true) const {
    std::string body = DumpJson(Json{{"id", 1}, {"method", test_ids::Test::Add.id}, {"args", {a, b}}});
    return RequestText(port_, {"POST", "/kit/call", {{"Cookie", cookie_}}, std::move(body)}, close);
  }

  TestService service_;
  std::unique_ptr<kit::Application> app_;
  int port_ = 0;
  std::string cookie_;
};

TEST_F(SlowClients, AHeadNotWholeWithinASecondEndsItsConnection) {
  RawConnection slow(port_);
  ASSERT_TRUE(slow.ok());
  ASSERT_TRUE(slow.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n"));
  // A byte every 200 ms keeps any per-read timeout from ever running out;
  // generous: the program should give up on it after about a second.
  auto start = Clock::now();
  bool ended = false;
  while (!ended && Clock::now() - start < std::chrono::seconds(20)) {
    pollfd p{slow.fd(), POLLIN, 0};
    ended = !slow.Send("X") || ::poll(&p, 1, 200) > 0;
  }
  ASSERT_TRUE(ended) << "still connected after 20 s";
  slow.ReadAll(std::chrono::seconds(5));
  EXPECT_THAT(slow.received(), ::testing::StartsWith("HTTP/1.1 408 "));

  // A head that arrives in pieces well within the time is answered.
  RawConnection pieces(port_);
  const std::string call = CallText(2, 3);
  const std::size_t third = call.size() / 3;
  for (std::size_t at = 0; at < call.size(); at += third) {
    ASSERT_TRUE(pieces.Send(std::string_view(call).substr(at, third)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  pieces.ReadAll();
  RawResponse r = ParseResponse(pieces.received());
  EXPECT_EQ(r.status, 200) << pieces.received();
  EXPECT_EQ(Json::parse(r.body, nullptr, false).value("result", 0), 5);
}

TEST_F(SlowClients, AHeadTooLargeIsRefused) {
  RawConnection big(port_);
  ASSERT_TRUE(big.Send("GET / HTTP/1.1\r\nX-Pad: " + std::string(100 * 1024, 'a')));
  big.ReadAll();
  EXPECT_THAT(big.received(), ::testing::StartsWith("HTTP/1.1 431 "));
}

TEST_F(SlowClients, HundredsOfThemNeverKeepACallWaiting) {
  SlowCrowd crowd(port_, 300, std::chrono::seconds(2));
  ASSERT_TRUE(crowd.AllConnected());
  // While the crowd holds 300 connections, and for a few rounds of its
  // members being dropped and coming back (how long the calls take:
  // bench_kit's BM_CallAmidSlowClients).
  auto until = Clock::now() + std::chrono::seconds(4);
  for (int call = 0; Clock::now() < until; ++call) {
    RawConnection c(port_);
    ASSERT_TRUE(c.Send(CallText(20, 22)));
    c.ReadAll();
    RawResponse r = ParseResponse(c.received());
    ASSERT_EQ(r.status, 200) << "call " << call << ": " << c.received();
    ASSERT_EQ(Json::parse(r.body, nullptr, false).value("result", 0), 42);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_GE(crowd.Dropped(), 300) << "the crowd's heads were never given up on";
  // Stopping does not wait for them.
  app_->Stop();
}

TEST_F(SlowClients, AKeptConnectionCarriesPipelinedAndLaterCalls) {
  RawConnection c(port_);
  ASSERT_TRUE(c.Send(CallText(1, 1, false) + CallText(2, 2, false)));
  ASSERT_TRUE(c.ReadUntil("\"result\":4"));
  EXPECT_THAT(c.received(), HasSubstr("\"result\":2"));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(c.Send(CallText(3, 3)));
  c.ReadAll();
  EXPECT_THAT(c.received(), HasSubstr("\"result\":6"));
  EXPECT_EQ(service_.Runs().at("Add"), 3);
}

}  // namespace
}  // namespace tarvo::kit_test
