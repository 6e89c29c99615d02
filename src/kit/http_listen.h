// Listening sockets of the cpp-httplib servers (the kit's, and the fakes'
// in tests/peers).
//
// The library's own socket options set SO_REUSEPORT, with which a second
// program binds an address that another one already listens on, and the
// kernel then shares the connections out between the two. SO_REUSEADDR
// alone keeps an address to one listener and still lets a program bind
// again over its last run's closing connections.
//
// The library's compiled part listens with a backlog of 5, whatever
// CPPHTTPLIB_LISTEN_BACKLOG says in this build (the build sets it once
// for every file that includes the library), so the bound socket is told
// the build's backlog again: a page's burst of connections then waits in
// the queue instead of being dropped.
//
//   auto port = BindHttpServer(server, "127.0.0.1", 0);   // 0: a free port
//   if (!port) return Fail(port.error());                  // kErrListen, names the address
//   server.listen_after_bind();
#pragma once

#include <httplib.h>

#include <string>

#include "base/error.h"

namespace tarvo::kit {

// Binds `server` to host:port (port 0: a free one) without SO_REUSEPORT
// and with the build's backlog; the port bound. Fails with kErrListen and
// a message that names the address and the system's reason.
Result<int> BindHttpServer(httplib::Server& server, const std::string& host, int port);

// "host:port", with an IPv6 host in brackets ("[::1]:8080").
std::string HostAndPort(const std::string& host, int port);

}  // namespace tarvo::kit
