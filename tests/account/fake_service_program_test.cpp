// The fake account service as a program of its own, as a person uses it
// to try the station: a device login granted after two pending polls and
// a server list that points at the given game server.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "account/backend_client.h"
#include "account/device_login.h"
#include "base/json.h"
#include "fake_service_fixture.h"

extern char** environ;

namespace tarvo {
namespace {

TEST(FakeServiceProgram, RunsStandalone) {
  testing_support::PlainHttpScope plain(std::string("true"));
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const char* argv[] = {TARVO_FAKE_ACCOUNT_SERVICE, "--port", "0", "--game-server", "127.0.0.1:7443", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);

  // The first JSON line: {"event": "listening", "url": "http://127.0.0.1:PORT", ...}
  FILE* lines = fdopen(out[0], "r");
  char line[1024] = {};
  ASSERT_NE(fgets(line, sizeof line, lines), nullptr);
  Json first = Json::parse(line, nullptr, false);
  ASSERT_TRUE(first.is_object() && first.value("event", "") == "listening") << line;
  const std::string base = first.value("url", "");
  ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << line;
  // The program writes a line per request; keep reading so it never blocks.
  std::thread drain([lines] {
    char rest[4096];
    while (fgets(rest, sizeof rest, lines) != nullptr) {
    }
  });

  {
    auto store = std::make_shared<MemoryCredentialStore>();
    auto login = NewDeviceLoginSession(base, "tarvo-station", store);
    ASSERT_TRUE(login) << login.error().message;
    auto auth = (*login)->Start("tarvo-station", "play");
    ASSERT_TRUE(auth) << auth.error().message;
    std::vector<bool> done;
    for (int i = 0; i < 3; ++i) done.push_back((*login)->Poll(auth->DeviceCode).value_or(PollResult{}).done);
    EXPECT_EQ(done, (std::vector<bool>{false, false, true}));
    auto access = (*login)->AccessCredential();
    ASSERT_TRUE(access);
    auto client = NewBackendClient(base);
    ASSERT_TRUE(client);
    auto servers = (*client)->ListServers(*access, NewUuid().String());
    ASSERT_TRUE(servers) << servers.error().message;
    ASSERT_EQ(servers->size(), 1u);
    EXPECT_EQ(servers->at(0).Host, "127.0.0.1");
    EXPECT_EQ(servers->at(0).Port, 7443);
    auto ticket = (*client)->CreateGameTicket(*access, servers->at(0).ServerId, "control", NewUuid().String());
    ASSERT_TRUE(ticket) << ticket.error().message;
    EXPECT_FALSE(ticket->Ticket.empty());
  }

  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  drain.join();
  fclose(lines);
}

TEST(FakeServiceProgram, RefusesBadArguments) {
  for (std::vector<const char*> args : {std::vector<const char*>{"--port", "70000", "--game-server", "h:1"},
                                        std::vector<const char*>{"--port", "1"},
                                        std::vector<const char*>{"--game-server", "nohost"}}) {
    std::vector<const char*> argv{TARVO_FAKE_ACCOUNT_SERVICE};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &quiet, nullptr, const_cast<char**>(argv.data()), environ), 0);
    posix_spawn_file_actions_destroy(&quiet);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << args[0];
  }
}

}  // namespace
}  // namespace tarvo
