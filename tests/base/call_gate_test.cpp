// The gate an owner closes on its way out: it waits for the calls inside
// and lets none in afterwards.
#include "base/call_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tarvo {
namespace {

using namespace std::chrono_literals;

TEST(CallGate, CloseWaitsForTheCallsInsideAndTurnsLaterOnesAway) {
  CallGate gate;
  std::promise<void> entered, release;
  auto released = release.get_future().share();
  std::atomic<bool> left{false};
  auto call = std::async(std::launch::async, [&] {
    return gate.Run([&] {
      entered.set_value();
      released.wait();
      left = true;
    });
  });
  entered.get_future().wait();
  auto closing = std::async(std::launch::async, [&] { gate.Close(); });
  EXPECT_EQ(closing.wait_for(200ms), std::future_status::timeout) << "Close returned with a call inside";
  release.set_value();
  closing.get();
  EXPECT_TRUE(left.load());
  EXPECT_TRUE(call.get());

  bool ran = false;
  EXPECT_FALSE(gate.Run([&] { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace tarvo
