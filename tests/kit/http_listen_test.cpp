// The listening socket of a cpp-httplib server, bound as the kit and the
// fakes bind it: one listener per address, and a queue for a burst of
// connections that arrive before any is accepted.
#include "kit/http_listen.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/unique_fd.h"
#include "kit/application.h"

namespace tarvo::kit {
namespace {

using ::testing::HasSubstr;

TEST(BindHttpServer, ASecondServerCannotBindTheFirstOnesAddress) {
  httplib::Server first, second;
  auto port = BindHttpServer(first, "127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error().message;
  auto again = BindHttpServer(second, "127.0.0.1", *port);
  ASSERT_FALSE(again) << "two servers listen on port " << *port;
  EXPECT_EQ(again.error().code, kErrListen);
  EXPECT_THAT(again.error().message, HasSubstr("127.0.0.1:" + std::to_string(*port)));
  EXPECT_THAT(again.error().message, HasSubstr("in use"));
}

// Nobody accepts here, so every connection the kernel completes waits in
// the listen queue: with the library's backlog of 5 only a handful do.
TEST(BindHttpServer, ABurstOfConnectionsWaitsInTheListenQueue) {
  httplib::Server server;
  auto port = BindHttpServer(server, "127.0.0.1", 0);
  ASSERT_TRUE(port) << port.error().message;
  constexpr int kBurst = 200;
  std::vector<UniqueFd> clients;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(*port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int i = 0; i < kBurst; ++i) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    ASSERT_TRUE(fd.Valid());
    int r = ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ASSERT_TRUE(r == 0 || errno == EINPROGRESS) << std::strerror(errno);
    clients.push_back(std::move(fd));
  }
  int connected = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<bool> done(kBurst, false);
  while (connected < kBurst && std::chrono::steady_clock::now() < deadline) {
    for (int i = 0; i < kBurst; ++i) {
      if (done[i]) continue;
      pollfd p{clients[i].Get(), POLLOUT, 0};
      int err = 0;
      socklen_t len = sizeof err;
      if (::poll(&p, 1, 0) == 1 && ::getsockopt(clients[i].Get(), SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) {
        done[i] = true;
        ++connected;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(connected, kBurst);
}

}  // namespace
}  // namespace tarvo::kit
