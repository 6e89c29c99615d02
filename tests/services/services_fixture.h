// Helpers of the services' tests: a recording event emitter, and a signed-
// in account service on the fake account service whose one server is the
// fake game server.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/event_emitter.h"
#include "fake_account_service.h"
#include "peers/game_server/fake_game_server.h"
#include "protocol/links/link_test_support.h"
#include "services/account/account_service.h"
#include "support/plain_http_scope.h"

namespace tarvo::services_test {

using namespace std::chrono_literals;

struct Recorded {
  std::string name;
  Json data;
};

// Keeps every event sent through `emitter`.
class EventRecorder {
 public:
  explicit EventRecorder(EventEmitter& emitter) {
    emitter.SetEmit([this](std::string_view name, const Json& data) {
      std::lock_guard lock(mu_);
      events_.push_back({std::string(name), data});
      changed_.notify_all();
    });
  }

  std::vector<Recorded> All() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<Json> Named(std::string_view name) const {
    std::lock_guard lock(mu_);
    std::vector<Json> out;
    for (const auto& e : events_)
      if (e.name == name) out.push_back(e.data);
    return out;
  }
  // Waits until `count` events of that name were sent.
  bool WaitFor(std::string_view name, std::size_t count, std::chrono::milliseconds timeout = 10s) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, timeout, [&] {
      std::size_t n = 0;
      for (const auto& e : events_) n += e.name == name;
      return n >= count;
    });
  }
  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<Recorded> events_;
};

// A fake game server (plain TCP under the loopback override) and a fake
// account service listing it, with an account service signed in there.
struct ConnectedWorld {
  testing_support::PlainHttpScope plain_http{std::string("true")};
  std::unique_ptr<fake::FakeGameServer> game;
  std::unique_ptr<fake::FakeAccountService> accounts;
  EventEmitter emitter;
  EventRecorder events{emitter};
  std::unique_ptr<AccountService> account;

  void Start(fake::FakeScript script = {}) {
    game = testing_support::StartServer(fake::FakeTransport::Plain, std::move(script));
    ASSERT_TRUE(game);
    fake::FakeAccountOptions options;
    options.game_server_host = fake::FakeGameServer::kHost;
    options.game_server_port = game->Port();
    options.pending_polls = 0;
    accounts = std::make_unique<fake::FakeAccountService>(std::move(options));
    ASSERT_TRUE(accounts->Start(0));
    account = std::make_unique<AccountService>(emitter, accounts->BaseUrl(), std::make_shared<MemoryCredentialStore>());
    auto login = account->StartLogin();
    ASSERT_TRUE(login) << login.error().message;
    ASSERT_EQ(account->PollLogin(login->deviceCode), Result<bool>(true));
  }

  ServerInfo Server() const {
    return ServerInfo{.serverId = "local",
                      .displayName = "Local test server",
                      .host = fake::FakeGameServer::kHost,
                      .port = game->Port(),
                      .description = "The fake game server on this machine"};
  }

  std::size_t Tickets() const { return accounts->CountFor(api::kGameTicketPath); }
};

}  // namespace tarvo::services_test
