// The session service against the loopback fake game server, with a fake
// ticket issuer, a fake server selection and a recording emitter; runs use
// real engines and real session links, with short supervision periods.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/event_emitter.h"
#include "base/record_codec.h"
#include "peers/game_server/fake_game_server.h"
#include "services/session/fake_extensions.h"
#include "services/session/session_service.h"
#include "support/engine_fakes.h"

namespace tarvo::test {

using namespace std::chrono_literals;

// Stands in for the ticket issuer. Each request is recorded before the failure check, so a refused
// request shows up in the roles and the count just as a granted one does.
class FakeAccount final : public SessionAccountPort {
 public:
  Result<std::string> GameTicket(std::string server_id, std::string role) override {
    std::lock_guard lock(mu_);
    servers_.push_back(server_id);
    roles_.push_back(role);
    // An empty code means no failure is set, so FailWith({}) makes requests succeed again.
    if (!fail_.code.empty()) return Fail(fail_);
    // The number is the count of requests so far, refused ones included: after one grant and one
    // refusal the next ticket is "ticket-3".
    return "ticket-" + std::to_string(roles_.size());
  }
  void FailWith(Error e) {
    std::lock_guard lock(mu_);
    fail_ = std::move(e);
  }
  std::vector<std::string> Roles() const {
    std::lock_guard lock(mu_);
    return roles_;
  }
  // Takes no lock here, because Roles() locks mu_ and a std::mutex must not be locked twice by one
  // thread.
  std::size_t Count() const { return Roles().size(); }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> servers_;
  std::vector<std::string> roles_;
  Error fail_;
};

class FakeServers final : public SessionServerPort {
 public:
  std::optional<ServerInfo> Selected() const override {
    std::lock_guard lock(mu_);
    return selected_;
  }
  bool IsConnected() const override {
    std::lock_guard lock(mu_);
    return connected_;
  }
  // Server and connection flag change under one lock, but readers fetch them in two calls, so a
  // Set can fall between those. They are separate values so that a test can have a server selected
  // yet not connected.
  void Set(std::optional<ServerInfo> s, bool connected) {
    std::lock_guard lock(mu_);
    selected_ = std::move(s);
    connected_ = connected;
  }

 private:
  mutable std::mutex mu_;
  std::optional<ServerInfo> selected_;
  bool connected_ = false;
};

struct SentEvent {
  std::string name;
  Json data;
};

// Records every event; an optional hook runs on the sending thread.
class EventLog {
 public:
  // The emitter keeps a callback that points at this log, so the log must stay alive for as long
  // as anything can emit.
  void Attach(EventEmitter& emitter) {
    emitter.SetEmit([this](std::string_view name, const Json& data) {
      std::function<void(const SentEvent&)> hook;
      SentEvent e{std::string(name), data};
      {
        std::lock_guard lock(mu_);
        events_.push_back(e);
        // The hook is copied under the lock and called after it is released. A hook may therefore
        // block or read this log, while other threads go on recording events.
        hook = hook_;
      }
      cv_.notify_all();
      if (hook) hook(e);
    });
  }
  // Replacing the hook does not interrupt a call already running, which holds its own copy.
  void SetHook(std::function<void(const SentEvent&)> hook) {
    std::lock_guard lock(mu_);
    hook_ = std::move(hook);
  }
  std::vector<SentEvent> Events() const {
    std::lock_guard lock(mu_);
    return events_;
  }
  std::vector<SentEvent> Named(std::string_view name) const {
    std::vector<SentEvent> out;
    for (auto& e : Events())
      if (e.name == name) out.push_back(e);
    return out;
  }
  // The states the session lists showed for `id`, each change once.
  std::vector<std::string> States(int64_t id) const {
    std::vector<std::string> out;
    for (auto& e : Named(kEventSession)) {
      for (auto& row : e.data) {
        if (row["id"] != id) continue;
        std::string s = row["state"];
        // Only the last entry is compared, so a state that comes back is listed again: FAILED,
        // FAILED, RECONNECTING, FAILED gives three entries.
        if (out.empty() || out.back() != s) out.push_back(s);
      }
    }
    return out;
  }
  // Keeps repeats, one entry for each list that held the session, so callers that want changes
  // must collapse equal neighbours themselves.
  std::vector<std::string> Statuses(int64_t id) const {
    std::vector<std::string> out;
    for (auto& e : Named(kEventSession)) {
      for (auto& row : e.data)
        if (row["id"] == id) out.push_back(row["status"]);
    }
    return out;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    events_.clear();
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SentEvent> events_;
  std::function<void(const SentEvent&)> hook_;
};

// Made on the first call and then shared by all tests in the process.
inline const fake::TestCa& Ca() {
  static auto ca = fake::TestCa::Make();
  return *ca;
}

class SessionFixture : public testing::Test {
 protected:
  // Leaves the service unmade, so a test can set hooks and scripts first and then call
  // MakeService. The game server has to be started before the server entry is filled in, because
  // its port is read from it.
  void SetUp() override {
    fake::UseTransportInThisProcess(fake::FakeTransport::Plain, Ca());
    auto s = fake::FakeGameServer::Start({.transport = fake::FakeTransport::Plain});
    ASSERT_TRUE(s) << s.error().message;
    game = std::move(*s);
    servers.Set(ServerInfo{"srv-1", "Test server", fake::FakeGameServer::kHost, game->Port(), ""}, true);
    log.Attach(emitter);
    extensions = std::make_shared<FakeExtensions>();
  }
  // The service goes first, so it shuts down its sessions while the game server is still there.
  void TearDown() override {
    service.reset();
    game.reset();
  }

  // Overrides should start from this result and replace single entries, so that the short periods
  // and fake devices stay in place.
  virtual SessionServiceOptions Options() {
    SessionServiceOptions o;
    o.poll_period = 10ms;
    o.reconnect_delay = 60ms;
    o.log = [](LogLevel, std::string_view, std::span<const LogAttr>) {};
    o.list_devices = [] {
      return Result<std::vector<CaptureDeviceEntry>>(std::vector<CaptureDeviceEntry>{
          {"Default capture device", std::nullopt, true}, {"USB Mic", CaptureDeviceId{}, false}});
    };
    // The scripted input has nothing to deliver and is told to block when empty instead of running
    // out.
    o.engine.start_iq_input = [](int port, int) -> Result<std::unique_ptr<IqInput>> {
      auto in = std::make_unique<ScriptedIqInput>(nullptr, 0ns, port);
      in->Script({}, /*block_when_empty=*/true);
      return std::unique_ptr<IqInput>(std::move(in));
    };
    return o;
  }

  // Options() is virtual, so a derived fixture's version is used even though the call is made
  // here.
  void MakeService() {
    service = std::make_unique<SessionService>(emitter, account, servers, Options());
    service->SetExtensionService(extensions);
  }

  // A generated-signal request from N0CALL, with `patch` merged over it.
  static TxRequest Request(std::string_view patch = "{}") {
    Json j = Json::parse(R"({"callsign":"N0CALL","lat":48.1,"lon":11.5,"frequencyHz":14200000,
                             "modulation":"USB","sourceType":"WHITE_NOISE"})");
    // A merge patch replaces or adds the fields it names, and a null removes one: {"label":"x"}
    // keeps the rest of the request as it is.
    j.merge_patch(Json::parse(patch));
    auto r = DecodeJson<TxRequest>(j);
    // The fatal ASSERT macros cannot be used in a function that returns a value, so a bad patch
    // marks the test failed and yields a default request.
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : TxRequest{};
  }

  std::optional<SessionInfo> Row(int64_t id) const {
    for (auto& r : service->Sessions())
      if (r.id == id) return r;
    return std::nullopt;
  }
  std::string StateOf(int64_t id) const {
    auto r = Row(id);
    // A missing row gives a text that equals no real state, so a comparison fails with a readable
    // message.
    return r ? r->state : "<gone>";
  }
  std::string StatusOf(int64_t id) const {
    auto r = Row(id);
    return r ? r->status : "<gone>";
  }
  // Sees only the state at the moment of a check, so a short-lived state can slip by. Use the
  // log's States() for those.
  bool WaitState(int64_t id, std::string_view state, std::chrono::milliseconds timeout = 10s) const {
    return Eventually([&] { return StateOf(id) == state; }, timeout);
  }
  // The table can show a state before its session list has gone out; a test that then acts (a
  // stop, say) and reads the lists back waits for the list, or the next one may already carry the
  // newer state and the first is never seen.
  bool WaitStateSent(int64_t id, std::string_view state, std::chrono::milliseconds timeout = 10s) const {
    return Eventually(
        [&] {
          auto s = log.States(id);
          return !s.empty() && s.back() == state;
        },
        timeout);
  }
  // Each call starts from a default script, so settings from an earlier call are dropped and not
  // added to.
  void ScriptGame(const std::function<void(fake::FakeScript&)>& edit) {
    fake::FakeScript s;
    edit(s);
    game->SetScript(s);
  }

  // Members are destroyed in reverse order: the service, declared last, goes before the emitter,
  // log, account and servers it was built with. Keep it last.
  EventEmitter emitter;
  EventLog log;
  FakeAccount account;
  FakeServers servers;
  std::shared_ptr<FakeExtensions> extensions;
  std::unique_ptr<fake::FakeGameServer> game;
  std::unique_ptr<SessionService> service;
};

}  // namespace tarvo::test
