/*
 * Runs SleepUntil against real time: it answers true once the deadline has passed and false when
 * the stop token ended the sleep. The lower time bounds are exact, while the upper ones are wide
 * enough for a loaded machine.
 */
#include "engine/engine_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stop_token>
#include <thread>

namespace tarvo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(SystemEngineClock, SleepsUntilTheDeadline) {
  EngineClock& clock = SystemEngineClock();
  std::stop_source never;
  const auto begun = clock.Now();
  EXPECT_TRUE(clock.SleepUntil(begun + 30ms, never.get_token()));
  EXPECT_GE(clock.Now() - begun, 30ms);
  EXPECT_TRUE(clock.SleepUntil(begun - 1s, never.get_token())) << "a passed deadline returns at once";
  EXPECT_TRUE(clock.SleepUntil(Clock::time_point(-5ns), never.get_token())) << "a deadline before the clock's start";
  // A default token has no stop state, so no stop can ever come through it and the deadline alone
  // must end the sleep.
  EXPECT_TRUE(clock.SleepUntil(clock.Now() + 5ms, std::stop_token{})) << "a token without a source";
}

TEST(SystemEngineClock, AStopEndsTheSleepOfItsOwnThreadOnly) {
  EngineClock& clock = SystemEngineClock();
  std::stop_source stopped, other;
  const auto begun = Clock::now();
  // The other sleeper's deadline comes first; the stop must neither wake
  // it early nor be lost on it.
  auto long_sleep = std::async(std::launch::async, [&] { return clock.SleepUntil(begun + 60s, stopped.get_token()); });
  auto short_sleep = std::async(std::launch::async, [&] { return clock.SleepUntil(begun + 400ms, other.get_token()); });
  // Gives both threads time to fall asleep, yet leaves 300 ms before the shorter deadline.
  std::this_thread::sleep_for(100ms);
  stopped.request_stop();
  ASSERT_EQ(long_sleep.wait_for(10s), std::future_status::ready) << "the stop woke the sleeper";
  EXPECT_FALSE(long_sleep.get());
  EXPECT_TRUE(short_sleep.get());
  EXPECT_GE(Clock::now() - begun, 400ms);
  // Stopped before the call: it returns at once, again and again.
  EXPECT_FALSE(clock.SleepUntil(Clock::now() + 60s, stopped.get_token()));
  EXPECT_FALSE(clock.SleepUntil(Clock::now() + 60s, stopped.get_token()));
  // Fails if any of the three 60 s sleeps ran its full length.
  EXPECT_LT(Clock::now() - begun, 10s);
}

}  // namespace
}  // namespace tarvo
