// Polling a condition with a deadline.
#include "support/eventually.h"

#include <thread>

namespace tarvo::testing_support {

bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the clock, so even a zero timeout checks it once, and it is
  // checked again after each sleep.
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace tarvo::testing_support
