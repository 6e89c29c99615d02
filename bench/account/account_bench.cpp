// What an account call costs on our side: decoding answers, reading time
// stamps, joining addresses, handing out a cached access credential, and
// one whole exchange with a loopback service over a reused connection.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "account/address.h"
#include "account/backend_client.h"
#include "account/device_login.h"
#include "account/records.h"
#include "account/service_api.h"
#include "account/timestamp.h"
#include "fake_account_service.h"

namespace tarvo {
namespace {

std::string ServerList(int n) {
  ServerListResponse list;
  for (int i = 0; i < n; ++i) {
    list.Servers.push_back(ServerEntry{"srv-" + std::to_string(i), "Server " + std::to_string(i),
                                       "game" + std::to_string(i) + ".example", 7000 + i, "A game server"});
  }
  return EncodeJsonText(list);
}

void BM_DecodeServerList(benchmark::State& state) {
  const std::string body = ServerList(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto r = DecodeRecord<ServerListResponse>(body);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
// 35000 entries is about the largest list that fits in a 4 MiB answer.
BENCHMARK(BM_DecodeServerList)->Arg(1)->Arg(100)->Arg(10000)->Arg(35000)->Unit(benchmark::kMicrosecond);

void BM_TimestampNumber(benchmark::State& state) {
  for (auto _ : state) {
    ApiTimestamp t;
    benchmark::DoNotOptimize(t.UnmarshalJSON("1735689600.123456789"));
  }
}
BENCHMARK(BM_TimestampNumber);

void BM_TimestampText(benchmark::State& state) {
  for (auto _ : state) {
    ApiTimestamp t;
    benchmark::DoNotOptimize(t.UnmarshalJSON("\"2025-01-01T02:30:00.000000001+02:30\""));
  }
}
BENCHMARK(BM_TimestampText);

void BM_JoinUrl(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(JoinUrl("https://accounts.example/api", api::kServersPath));
}
BENCHMARK(BM_JoinUrl);

// Set-up that fails would have every call measure a refusal instead.
template <typename E>
void MustSucceed(const Expected<void, E>& st, const char* what) {
  if (st) return;
  std::fprintf(stderr, "account_bench: %s: %s\n", what, st.error().message.c_str());
  std::abort();
}

struct Loopback {
  Loopback() {
    setenv(api::kPlainHttpVariable, "true", 1);
    MustSucceed(fake.Start(0), "start the fake account service");
  }
  fake::FakeAccountService fake;
};

// The warm path: callers share the session's lock and send nothing.
DeviceLoginSession& WarmSession() {
  static Loopback lb;
  static auto login = [] {
    auto l = NewDeviceLoginSession(lb.fake.BaseUrl(), "bench", std::make_shared<MemoryCredentialStore>());
    const CredentialResponse granted{"at-bench", "rt-bench", "Bearer", 3600, "play"};
    MustSucceed((*l)->Accept(granted), "accept the login");
    return std::move(*l);
  }();
  return *login;
}

void BM_CachedAccessCredential(benchmark::State& state) {
  DeviceLoginSession& login = WarmSession();
  for (auto _ : state) benchmark::DoNotOptimize(login.AccessCredential());
}
BENCHMARK(BM_CachedAccessCredential)->Threads(1)->Threads(4);

void BM_ListServersLoopback(benchmark::State& state) {
  Loopback lb;
  auto login = NewDeviceLoginSession(lb.fake.BaseUrl(), "bench", std::make_shared<MemoryCredentialStore>());
  auto auth = (*login)->Start("bench", "play");
  std::string access;
  for (int i = 0; i < 3 && access.empty(); ++i) access = (*login)->Poll(auth->DeviceCode)->access_credential;
  auto client = NewBackendClient(lb.fake.BaseUrl());
  for (auto _ : state) {
    auto r = (*client)->ListServers(access, "bench-key");
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
}
BENCHMARK(BM_ListServersLoopback)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tarvo
