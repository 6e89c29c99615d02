// tarvo-fake-game-server: the loopback fake game server as a program, so
// a person can try the station against it by hand.
//
//   tarvo-fake-game-server --port 7000          # plain TCP
//   tarvo-fake-game-server --port 7000 --tls    # TLS with a fresh test CA
//
// Every session is admitted at once and gets telemetry every second; the
// control connection answers every request with canned content. Runs
// until SIGINT or SIGTERM.
#include <signal.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "peers/game_server/fake_game_server.h"
#include "protocol/dial.h"

using namespace tarvo;
using namespace tarvo::fake;

namespace {

int Usage(std::string_view why) {
  std::fprintf(stderr, "tarvo-fake-game-server: %.*s\nusage: tarvo-fake-game-server --port N [--tls]\n",
               int(why.size()), why.data());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = -1;
  bool tls = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a == "--tls") {
      tls = true;
    } else if (a == "--port") {
      if (i + 1 >= argc) return Usage("--port needs a number");
      std::string_view v = argv[++i];
      int p = -1;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), p);
      if (ec != std::errc() || end != v.data() + v.size() || p < 0 || p > 65535)
        return Usage(fmt::format("port \"{}\" is not a number from 0 to 65535", v));
      port = p;
    } else {
      return Usage(fmt::format("unknown argument \"{}\"", a));
    }
  }
  if (port < 0) return Usage("--port is required");

  // Signals are taken by sigtimedwait below, on this thread only.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);

  std::optional<TestCa> ca;
  if (tls) {
    auto made = TestCa::Make();
    if (!made) {
      std::fprintf(stderr, "tarvo-fake-game-server: %s\n", made.error().message.c_str());
      return 1;
    }
    ca.emplace(std::move(*made));
  }
  FakeScript script;
  script.session.telemetry_period = std::chrono::seconds(1);
  script.session.keep_frames = false;
  auto server = FakeGameServer::Start(
      {.transport = tls ? FakeTransport::Tls : FakeTransport::Plain, .ca = ca ? &*ca : nullptr, .port = port});
  if (!server) {
    std::fprintf(stderr, "tarvo-fake-game-server: %s\n", server.error().message.c_str());
    return 1;
  }
  (*server)->SetScript(script);
  if (tls)
    std::printf("tarvo-fake-game-server: TLS on %s:%d; give the station SSL_CERT_FILE=%s\n",
                FakeGameServer::kHost, (*server)->Port(), ca->CaFile().c_str());
  else
    std::printf("tarvo-fake-game-server: plain TCP on %s:%d; give the station %.*s=1\n", FakeGameServer::kHost,
                (*server)->Port(), int(kPlainLoopbackServerVar.size()), kPlainLoopbackServerVar.data());
  std::fflush(stdout);

  std::map<std::size_t, uint64_t> seen;  // connection -> samples reported
  for (;;) {
    timespec tick{1, 0};
    int sig = sigtimedwait(&sigs, nullptr, &tick);
    if (sig == SIGINT || sig == SIGTERM) break;
    for (std::size_t i = seen.size(); i < (*server)->ConnectionCount(); ++i) seen[i] = UINT64_MAX;
    for (auto& [index, samples] : seen) {
      auto conn = (*server)->WaitForConnection(index, std::chrono::milliseconds(0));
      if (!conn) continue;
      FakeRecord r = conn->Snapshot();
      if (r.samples == samples) continue;
      std::string role = "?";
      if (r.preamble)
        if (auto name = ConnectionRoleName(r.preamble->role)) role = std::string(*name);
      std::printf("connection %zu (%s): %llu frames, %llu samples%s\n", index, role.c_str(),
                  static_cast<unsigned long long>(r.frame_count), static_cast<unsigned long long>(r.samples),
                  r.peer_ended ? ", ended by the station" : "");
      std::fflush(stdout);
      samples = r.samples;
    }
  }
  (*server)->Stop();
  return 0;
}
