// Loopback TCP sockets for tests: a port held by a listener for a test's
// life, so that whatever the test starts finds it taken, and a client
// connected to a port on 127.0.0.1.
//
//   HeldPort held;                 // a free port, now taken
//   ASSERT_NE(held.port(), 0);
//   options.listen = held.address();   // "127.0.0.1:<port>"
//
//   UniqueFd client = ConnectLoopback(server.Port());   // blocking; invalid on failure
#pragma once

#include <string>

#include "base/unique_fd.h"

namespace tarvo::testing_support {

class HeldPort {
 public:
  explicit HeldPort(int port = 0);    // 0: a free one
  int port() const { return port_; }  // 0 when it could not be held
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

// A blocking TCP socket connected to 127.0.0.1:port; not Valid() when the
// connect fails.
UniqueFd ConnectLoopback(int port);

}  // namespace tarvo::testing_support
