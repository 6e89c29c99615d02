// Binding a cpp-httplib server alone, with the build's backlog.
#include "kit/http_listen.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "kit/application.h"

namespace tarvo::kit {
namespace {

void ReuseAddressOnly(socket_t sock) {
  int yes = 1;
  // Its result is not looked at: without the option a free address still
  // binds, and only a bind over an earlier run's closing connections fails.
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

}  // namespace

std::string HostAndPort(const std::string& host, int port) {
  return (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

Result<int> BindHttpServer(httplib::Server& server, const std::string& host, int port) {
  socket_t bound = INVALID_SOCKET;
  // The library calls this for each socket it tries, the one it keeps last.
  server.set_socket_options([&bound](socket_t sock) {
    ReuseAddressOnly(sock);
    bound = sock;
  });
  errno = 0;
  int got = port == 0 ? server.bind_to_any_port(host) : (server.bind_to_port(host, port) ? port : -1);
  int bind_errno = errno;
  server.set_socket_options(ReuseAddressOnly);
  const std::string address = HostAndPort(host, port);
  if (got <= 0 || bound == INVALID_SOCKET) {
    return Fail(kErrListen, fmt::format("listen on {}: {}", address,
                                        bind_errno != 0 ? std::strerror(bind_errno) : "the address cannot be bound"));
  }
  if (::listen(bound, CPPHTTPLIB_LISTEN_BACKLOG) != 0) {
    return Fail(kErrListen, fmt::format("listen on {}: set the backlog: {}", address, std::strerror(errno)));
  }
  return got;
}

}  // namespace tarvo::kit
