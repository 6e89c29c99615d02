// Holding a loopback port with a listening socket.
#include "support/held_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace tarvo::testing_support {

HeldPort::HeldPort(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // Port 0 lets the kernel choose, so getsockname must follow bind to learn the real number. If
  // any of the three calls fails, port_ stays 0, which callers read as not held.
  if (::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_.Get(), 1) == 0 &&
      ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port_ = ntohs(a.sin_port);
}

}  // namespace tarvo::testing_support
