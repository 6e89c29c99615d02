// The fake account service as a program of its own, as a person uses it
// to try the station: a device login granted after two pending polls and
// a server list that points at the given game server.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "account/backend_client.h"
#include "account/device_login.h"
#include "base/json.h"
#include "fake_service_fixture.h"

// POSIX leaves this declaration to the program. Each spawn below passes it on, so the child gets
// this process's environment.
extern char** environ;

namespace tarvo {
namespace {

TEST(FakeServiceProgram, RunsStandalone) {
  testing_support::PlainHttpScope plain(std::string("true"));
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // In the child, the pipe's write end takes the place of stdout, and the read end, which only
  // this process uses, is closed.
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  // Port 0 lets the kernel choose a free port. The real one is known only from the first line the
  // program prints.
  const char* argv[] = {TARVO_FAKE_ACCOUNT_SERVICE, "--port", "0", "--game-server", "127.0.0.1:7443", nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // As long as this process held the write end, the pipe would never reach its end: the drain
  // thread would stay in fgets after the program exited and the join below would hang.
  close(out[1]);

  // The first JSON line: {"event": "listening", "url": "http://127.0.0.1:PORT", ...}
  FILE* lines = fdopen(out[0], "r");
  char line[1024] = {};
  ASSERT_NE(fgets(line, sizeof line, lines), nullptr);
  // With exceptions off, a line that is no JSON gives a discarded value. The object test must come
  // before value(), which throws on anything but an object.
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
    // A failed poll goes in as a default PollResult, so an error shows up as a wrong pattern in
    // the comparison below instead of ending the loop. The grant comes with the third poll.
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

  // The order matters from here on. The program's exit closes the last write end, which ends the
  // drain thread's loop; only then can the join return, and the stream is closed last because the
  // thread reads from it.
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  drain.join();
  fclose(lines);
}

TEST(FakeServiceProgram, RefusesBadArguments) {
  // Each case breaks one thing or more: 70000 is above the highest port 65535, the second names no
  // game server, and "nohost" has no port. All must end with status 2, which differs from the 1 of
  // a taken port.
  for (std::vector<const char*> args :
       {std::vector<const char*>{"--port", "70000", "--game-server", "h:1"}, std::vector<const char*>{"--port", "1"},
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

// The program with `args`, its stdout and stderr read back.
class FakeProgram {
 public:
  explicit FakeProgram(std::vector<std::string> args) {
    int out[2], err[2];
    // The close-on-exec flag is not carried over to the copies made by dup2, so the child keeps
    // just its stdout and stderr. A second program started while the first runs inherits none of
    // the first one's pipe ends.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::string prog = TARVO_FAKE_ACCOUNT_SERVICE;
    std::vector<char*> argv{prog.data()};
    // The pointers lead into the by-value `args`, which lives until the constructor returns and so
    // outlasts the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // After a failed spawn the pid is unspecified; -1 keeps the other methods from signalling or
    // waiting for it.
    if (posix_spawn(&pid_, prog.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With the write ends closed here, Stderr() sees the end of the text once the program has
    // exited.
    close(out[1]);
    close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }
  ~FakeProgram() {
    // Wait() sets pid_ to -1 once it has collected the program, so a number the system may have
    // given to another process is not killed here. The waitpid leaves no zombie behind.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    close(out_);
    close(err_);
  }

  // The port of its first line, {"event": "listening", "port": N, ...}; 0 without one.
  int ListeningPort() {
    // Read one byte at a time, so nothing after the newline is taken from the pipe. If the program
    // ends without printing, read returns 0, the empty text does not parse and the result is 0.
    std::string line;
    char c = 0;
    while (line.find('\n') == std::string::npos && read(out_, &c, 1) == 1) line += c;
    Json first = Json::parse(line, nullptr, false);
    return first.is_object() && first.value("event", "") == "listening" ? first.value("port", 0) : 0;
  }

  // The exit status; -1 when it still runs after `limit`.
  int Wait(std::chrono::seconds limit) {
    // After the program was collected, a further call returns the same status again; for one that
    // never started it is -1.
    if (pid_ <= 0) return status_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    // Death by a signal is told apart from an exit: an unhandled SIGTERM (15) gives 143, not 0.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return status_;
  }

  // Its stderr to the end; after it exited.
  std::string Stderr() {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(err_, buf, sizeof buf)) > 0;) text.append(buf, std::size_t(n));
    return text;
  }

  // Only while it runs: a pid of -1 would signal every process.
  pid_t pid() const { return pid_; }

  void Terminate() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  int out_ = -1;
  int err_ = -1;
};

TEST(FakeServiceProgram, ASecondOneOnATakenPortEndsNamingTheAddress) {
  FakeProgram first({"--port", "0", "--game-server", "127.0.0.1:7443"});
  ASSERT_GT(first.pid(), 0);
  int port = first.ListeningPort();
  ASSERT_NE(port, 0);
  FakeProgram second({"--port", std::to_string(port), "--game-server", "127.0.0.1:7443"});
  EXPECT_EQ(second.Wait(std::chrono::seconds(20)), 1) << "it listens beside the first one";
  // Matters when the wait above timed out: Stderr() reads to the end and would block on a program
  // that still runs. After a normal exit pid_ is -1 and this does nothing.
  second.Terminate();
  EXPECT_THAT(second.Stderr(), ::testing::HasSubstr("127.0.0.1:" + std::to_string(port)));
  first.Terminate();
  EXPECT_EQ(first.Wait(std::chrono::seconds(20)), 0);
}

}  // namespace
}  // namespace tarvo
