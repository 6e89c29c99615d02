// A bare HTTP/1.1 client over a loopback socket, so tests can send exactly
// the headers a browser or an attacker would (Host, Origin, Cookie) and
// read a server-sent-event stream as it arrives.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.h"
#include "base/unique_fd.h"
#include "support/loopback.h"

namespace tarvo::kit_test {

struct RawResponse {
  int status = 0;
  std::multimap<std::string, std::string> headers;  // names lower-cased
  std::string body;

  std::string Header(const std::string& name) const {
    auto it = headers.find(AsciiLower(name));
    return it == headers.end() ? std::string() : it->second;
  }
  bool HasHeader(const std::string& name) const { return headers.contains(AsciiLower(name)); }
};

class RawConnection {
 public:
  explicit RawConnection(int port) : fd_(testing_support::ConnectLoopback(port)) {}

  bool ok() const { return fd_.Valid(); }
  int fd() const { return fd_.Get(); }

  bool Send(std::string_view text) {
    while (!text.empty()) {
      ssize_t n = ::send(fd_.Get(), text.data(), text.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  // Reads until `needle` has arrived (true) or the peer closes or the
  // generous deadline passes (false). Everything read stays in received().
  bool ReadUntil(std::string_view needle, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (received_.find(needle) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }

  // Reads until the peer closes.
  void ReadAll(std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (ReadSome(deadline)) {
    }
  }

  const std::string& received() const { return received_; }

 private:
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd_.Get(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_.Get(), buf, sizeof buf, 0);
    if (n <= 0) return false;
    received_.append(buf, static_cast<std::size_t>(n));
    return true;
  }

  UniqueFd fd_;
  std::string received_;
};

// Parses a complete response (Content-Length or chunked body).
inline RawResponse ParseResponse(const std::string& text) {
  RawResponse r;
  auto head_end = text.find("\r\n\r\n");
  if (head_end == std::string::npos) return r;
  std::string_view head(text.data(), head_end);
  auto line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  if (auto sp = status_line.find(' '); sp != std::string_view::npos) {
    r.status = std::stoi(std::string(status_line.substr(sp + 1, 3)));
  }
  while (line_end != std::string_view::npos) {
    head.remove_prefix(line_end + 2);
    line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    r.headers.emplace(AsciiLower(line.substr(0, colon)), std::string(TrimSpace(line.substr(colon + 1))));
  }
  std::string body = text.substr(head_end + 4);
  if (AsciiLower(r.Header("transfer-encoding")) == "chunked") {
    std::string out;
    std::size_t pos = 0;
    while (pos < body.size()) {
      auto eol = body.find("\r\n", pos);
      if (eol == std::string::npos) break;
      std::size_t size = std::stoul(body.substr(pos, eol - pos), nullptr, 16);
      if (size == 0) break;
      out += body.substr(eol + 2, size);
      pos = eol + 2 + size + 2;
    }
    body = std::move(out);
  }
  r.body = std::move(body);
  return r;
}

struct RawRequest {
  std::string method = "GET";
  std::string path = "/";
  std::vector<std::pair<std::string, std::string>> headers;  // Host is added unless given
  std::string body;
};

// The request's text, with "Connection: close" when `close`.
inline std::string RequestText(int port, const RawRequest& req, bool close = true) {
  std::string text = req.method + " " + req.path + " HTTP/1.1\r\n";
  bool has_host = false;
  for (const auto& [k, v] : req.headers) {
    if (AsciiLower(k) == "host") has_host = true;
    text += k + ": " + v + "\r\n";
  }
  if (!has_host) text += "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (req.method == "POST") {
    text += "Content-Type: application/json\r\nContent-Length: " + std::to_string(req.body.size()) + "\r\n";
  }
  return text + (close ? "Connection: close\r\n" : "") + "\r\n" + req.body;
}

// Sends one request with "Connection: close" and reads the whole answer.
inline RawResponse Exchange(int port, const RawRequest& req) {
  RawConnection c(port);
  if (!c.ok() || !c.Send(RequestText(port, req))) return {};
  c.ReadAll();
  return ParseResponse(c.received());
}

}  // namespace tarvo::kit_test
