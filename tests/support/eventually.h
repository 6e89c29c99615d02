// Waiting in tests for something another thread or process makes true.
//
//   EXPECT_TRUE(Eventually([&] { return fake.Sessions() == 1; }));
//
// The default time-out is generous so that a loaded machine does not fail
// a test; a condition that holds returns at once.
#pragma once

#include <chrono>
#include <functional>

namespace tarvo::testing_support {

// Polls `cond` every 2 ms until it holds (true) or `timeout` passes (false).
bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace tarvo::testing_support
