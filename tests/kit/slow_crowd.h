// Clients that send their request slowly: a crowd of loopback
// connections that each sent a request line and then add a byte now and
// then, for the kit's tests and benchmarks.
//
//   SlowCrowd crowd(app.Port(), 300, std::chrono::seconds(2));
//   ASSERT_TRUE(crowd.AllConnected());
//   ...                               // the page's calls meanwhile
//   EXPECT_GE(crowd.Dropped(), 300);
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "support/loopback.h"

namespace tarvo::kit_test {

// `count` connections that each sent a request line and then add one
// byte every `drip`; each one the program closes is opened again at once,
// so there are always `count` of them.
class SlowCrowd {
 public:
  SlowCrowd(int port, int count, std::chrono::milliseconds drip) : port_(port), drip_(drip) {
    for (int i = 0; i < count; ++i) members_.push_back(Open());
    all_connected_ = std::all_of(members_.begin(), members_.end(), [](const UniqueFd& fd) { return fd.Valid(); });
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }

  // Whether the first `count` all connected.
  bool AllConnected() const { return all_connected_; }
  // How many the program has closed so far.
  int Dropped() const { return dropped_.load(); }

 private:
  UniqueFd Open() const {
    UniqueFd fd = testing_support::ConnectLoopback(port_);
    constexpr std::string_view kLine = "GET /slow HTTP/1.1\r\n";
    if (fd.Valid()) {
      [[maybe_unused]] ssize_t n = ::send(fd.Get(), kLine.data(), kLine.size(), MSG_NOSIGNAL);
    }
    return fd;
  }

  void Run(std::stop_token stop) {
    auto next_drip = std::chrono::steady_clock::now() + drip_;
    std::vector<pollfd> fds(members_.size());
    while (!stop.stop_requested()) {
      for (std::size_t i = 0; i < members_.size(); ++i) fds[i] = {members_[i].Get(), POLLIN, 0};
      ::poll(fds.data(), fds.size(), 20);
      for (std::size_t i = 0; i < members_.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        // An answer (408) or the end: either way the program let it go.
        ++dropped_;
        members_[i] = Open();
      }
      if (std::chrono::steady_clock::now() >= next_drip) {
        next_drip += drip_;
        for (const UniqueFd& fd : members_) {
          [[maybe_unused]] ssize_t n = ::send(fd.Get(), "X", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
      }
    }
  }

  const int port_;
  const std::chrono::milliseconds drip_;
  std::vector<UniqueFd> members_;  // the crowd thread's own once it runs
  bool all_connected_ = false;
  std::atomic<int> dropped_{0};
  std::jthread thread_;
};

}  // namespace tarvo::kit_test
