// Loopback peers for the dialer and connection tests: a TCP listener on
// port 0, a throw-away CA made with the openssl command line, and a small
// TLS server thread that does one thing per connection.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "protocol/tls_socket.h"

namespace tarvo::testing_support {

// A listening TCP socket on a loopback address and a free port.
class Listener {
 public:
  explicit Listener(const char* address = "127.0.0.1", int port = 0, int backlog = 16) {
    bool v6 = std::string(address).find(':') != std::string::npos;
    fd_.Reset(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int one = 1;
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (v6) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(uint16_t(port));
      ok_ = inet_pton(AF_INET6, address, &a->sin6_addr) == 1;
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_port = htons(uint16_t(port));
      ok_ = inet_pton(AF_INET, address, &a->sin_addr) == 1;
      len = sizeof *a;
    }
    ok_ = ok_ && fd_.Valid() && ::bind(fd_.Get(), reinterpret_cast<sockaddr*>(&ss), len) == 0 &&
          ::listen(fd_.Get(), backlog) == 0;
    if (ok_) {
      ::getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&ss), &len);
      port_ =
          ntohs(v6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    }
  }
  bool ok() const { return ok_; }
  int port() const { return port_; }
  int fd() const { return fd_.Get(); }
  void Close() { fd_.Reset(); }

  // The next client, or none when none arrives within `ms`.
  UniqueFd Accept(int ms = 10'000) const {
    pollfd p{fd_.Get(), POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return {};
    return UniqueFd(::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
  }

 private:
  UniqueFd fd_;
  int port_ = 0;
  bool ok_ = false;
};

// A listener that never answers new connections: its accept queue is
// full, so the kernel drops further SYNs and a connect to it hangs.
class Blackhole {
 public:
  Blackhole(const char* address, int port) : listener_(address, port, 0) {
    for (int i = 0; i < 2 && listener_.ok(); ++i) {
      bool v6 = std::string(address).find(':') != std::string::npos;
      UniqueFd fd(::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      ::getsockname(listener_.fd(), reinterpret_cast<sockaddr*>(&ss), &len);
      ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&ss), len);
      fillers_.push_back(std::move(fd));
    }
    ::usleep(100'000);  // let the first filler complete its handshake
  }
  bool ok() const { return listener_.ok(); }

 private:
  Listener listener_;
  std::vector<UniqueFd> fillers_;
};

inline bool Run(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Certificates made at test time: a CA, a server certificate it signs for
// 127.0.0.1, ::1 and localhost, one it signs for another name only, and a
// self-signed one nobody trusts.
class TestPki {
 public:
  bool Make() {
    char tmpl[] = "/tmp/tarvo-pki-XXXXXX";
    if (!::mkdtemp(tmpl)) return false;
    dir_ = tmpl;
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    return Run("openssl req -x509" + ec + " -keyout " + P("ca.key") + " -out " + P("ca.pem") +
               " -days 1 -subj /CN=tarvo-test-ca -addext basicConstraints=critical,CA:TRUE"
               " -addext keyUsage=critical,keyCertSign,cRLSign") &&
           Leaf("good", "IP:127.0.0.1,IP:::1,DNS:localhost", true) && Leaf("other", "DNS:other.example", true) &&
           Leaf("untrusted", "IP:127.0.0.1,IP:::1,DNS:localhost", false);
  }
  ~TestPki() {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::string P(const std::string& name) const { return dir_ + "/" + name; }
  std::string Cert(const std::string& leaf) const { return P(leaf + ".pem"); }
  std::string Key(const std::string& leaf) const { return P(leaf + ".key"); }

  // Only the test CA is trusted from here on.
  void Trust() const {
    ::setenv("SSL_CERT_FILE", P("ca.pem").c_str(), 1);
    ::unsetenv("SSL_CERT_DIR");
  }

 private:
  bool Leaf(const std::string& name, const std::string& san, bool signed_by_ca) {
    std::ofstream(P(name + ".ext")) << "subjectAltName=" << san
                                    << "\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes";
    if (!signed_by_ca)
      return Run("openssl req -x509" + ec + " -keyout " + Key(name) + " -out " + Cert(name) +
                 " -days 1 -subj /CN=untrusted -addext subjectAltName=" + san);
    return Run("openssl req" + ec + " -keyout " + Key(name) + " -out " + P(name + ".csr") + " -subj /CN=" + name) &&
           Run("openssl x509 -req -in " + P(name + ".csr") + " -CA " + P("ca.pem") + " -CAkey " + P("ca.key") +
               " -CAcreateserial -out " + Cert(name) + " -days 1 -extfile " + P(name + ".ext"));
  }
  std::string dir_;
};

// What a TlsServer does with each client.
enum class ServerMode {
  Echo,           // handshake, then echo bytes until the client ends
  CloseAtOnce,    // handshake, then close
  NeverSpeakTls,  // accept TCP and stay silent
};

// Serves clients one after the other on its own thread until destroyed.
class TlsServer {
 public:
  TlsServer(const TestPki& pki, const std::string& leaf, ServerMode mode, const char* address = "127.0.0.1")
      : listener_(address), mode_(mode) {
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx_, pki.Cert(leaf).c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, pki.Key(leaf).c_str(), SSL_FILETYPE_PEM);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TlsServer() {
    stop_ = true;
    thread_.join();
    SSL_CTX_free(ctx_);
  }
  bool ok() const { return listener_.ok(); }
  int port() const { return listener_.port(); }
  int handshakes() const { return handshakes_.load(); }

 private:
  void Serve() {
    while (!stop_) {
      UniqueFd client = listener_.Accept(100);
      if (!client.Valid()) continue;
      const int fd = client.Get();
      if (mode_ == ServerMode::NeverSpeakTls) {
        while (!stop_) {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 50) > 0) {
            char buf[512];
            if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
          }
        }
        continue;
      }
      timeval tv{5, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      SSL* ssl = SSL_new(ctx_);
      AttachSocketBio(ssl, fd);  // no SIGPIPE from this side either
      if (SSL_accept(ssl) == 1) {
        ++handshakes_;
        if (mode_ == ServerMode::Echo) {
          char buf[4096];
          for (;;) {
            int n = SSL_read(ssl, buf, sizeof buf);
            if (n <= 0 || SSL_write(ssl, buf, n) <= 0) break;
          }
        }
        SSL_shutdown(ssl);
      }
      SSL_free(ssl);
    }
  }

  Listener listener_;
  ServerMode mode_;
  SSL_CTX* ctx_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<int> handshakes_{0};
  std::thread thread_;
};

}  // namespace tarvo::testing_support
