// tarvo-fake-account-service: the fake account service as a program, for
// trying the station on one machine.
//
//   tarvo-fake-account-service --port 8081 --game-server 127.0.0.1:7000
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "account/service_api.h"
#include "fake_account_service.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: tarvo-fake-account-service --port N --game-server HOST:PORT\n");
  return 2;
}

bool ParsePort(std::string_view text, int& out) {
  if (text.empty() || text.size() > 5) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > 65535) return false;
  out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  tarvo::fake::FakeAccountOptions options;
  bool have_game = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      if (!ParsePort(argv[++i], port)) return Usage();
    } else if (arg == "--game-server" && i + 1 < argc) {
      std::string_view hp = argv[++i];
      auto colon = hp.rfind(':');
      if (colon == std::string_view::npos || colon == 0) return Usage();
      options.game_server_host = std::string(hp.substr(0, colon));
      if (!ParsePort(hp.substr(colon + 1), options.game_server_port)) return Usage();
      have_game = true;
    } else {
      return Usage();
    }
  }
  if (!have_game) return Usage();

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server's threads inherit the mask

  tarvo::fake::FakeAccountService fake(options);
  if (auto s = fake.Start(port); !s) {
    std::fprintf(stderr, "tarvo-fake-account-service: %s\n", s.error().message.c_str());
    return 1;
  }
  std::printf("tarvo-fake-account-service: listening on %s\n", fake.BaseUrl().c_str());
  std::printf("tarvo-fake-account-service: the station reaches it with %s=true\n", tarvo::api::kPlainHttpVariable);
  std::fflush(stdout);
  int sig = 0;
  sigwait(&signals, &sig);
  fake.Stop();
  return 0;
}
