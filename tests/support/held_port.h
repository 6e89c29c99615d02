// A loopback TCP port held by a listener for a test's life, so that
// whatever the test starts finds it taken.
//
//   HeldPort held;                 // a free port, now taken
//   ASSERT_NE(held.port(), 0);
//   options.listen = held.address();   // "127.0.0.1:<port>"
#pragma once

#include <string>

#include "base/unique_fd.h"

namespace tarvo::testing_support {

class HeldPort {
 public:
  explicit HeldPort(int port = 0);  // 0: a free one
  int port() const { return port_; }  // 0 when it could not be held
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

}  // namespace tarvo::testing_support
