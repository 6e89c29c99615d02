// A fake account service on loopback for tests and for trying the
// station on one machine.
//
// By default it behaves like a small real service: a device login that
// is granted on the third poll (two "authorization_pending" answers
// first), rotating refresh credentials, a server list with one server
// pointing at the configured game server, and game tickets for holders
// of a valid access credential. Tests can queue scripted answers per
// path, which take precedence over the defaults, and read back every
// request received.
//
//   FakeAccountService fake({.game_server_host = "127.0.0.1", .game_server_port = 7000});
//   ASSERT_TRUE(fake.Start(0));
//   fake.Script(api::kRefreshPath, {.status = 500, .body = "oops"});
//   ... client against fake.BaseUrl() ...
//   EXPECT_EQ(fake.CountFor(api::kRefreshPath), 1u);
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "account/records.h"
#include "base/error.h"

namespace tarvo::fake {

struct ScriptedAnswer {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  std::vector<std::pair<std::string, std::string>> headers;  // e.g. Location
  std::chrono::milliseconds delay{0};                        // before answering (a silent server)
};

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  int remote_port = 0;

  // The first value of a header (name in any case), or "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct FakeAccountOptions {
  std::string game_server_host = "127.0.0.1";
  int game_server_port = 0;
  int pending_polls = 2;  // "authorization_pending" answers before the grant
  int64_t access_lifetime_seconds = 3600;
  // The device login's timing and code, as the start of a login answers them.
  int64_t poll_interval_seconds = 1;
  int64_t login_expires_in_seconds = 600;
  std::string user_code = "WDJB-MJHT";
  // The server list; empty: one server, the game server above.
  std::vector<ServerEntry> servers{};
  // Told of every request once its answer is chosen (on the request's
  // thread, outside the fake's lock).
  std::function<void(const RecordedRequest&, const ScriptedAnswer&)> on_answer{};
};

class FakeAccountService {
 public:
  explicit FakeAccountService(FakeAccountOptions options = {});
  ~FakeAccountService();
  FakeAccountService(const FakeAccountService&) = delete;
  FakeAccountService& operator=(const FakeAccountService&) = delete;

  // Listens on 127.0.0.1 (port 0: a free one) on a thread of its own.
  Status Start(int port = 0);
  void Stop();

  int Port() const { return port_; }
  std::string BaseUrl() const;

  // Queues an answer for the next request to `path` (FIFO per path).
  void Script(std::string_view path, ScriptedAnswer answer);

  std::vector<RecordedRequest> Requests() const;
  std::size_t CountFor(std::string_view path) const;
  // Distinct client connections seen so far.
  std::size_t Connections() const;

  // Replaces the server list (empty: the default one-server list).
  void SetServers(std::vector<ServerEntry> servers);

  // Makes a refresh credential known to the fake, as if granted earlier.
  void AddRefreshCredential(const std::string& refresh);
  // Every credential, ticket and device code the fake has handed out.
  std::vector<std::string> IssuedSecrets() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
};

}  // namespace tarvo::fake
