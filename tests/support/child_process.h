// A program run by a test or a benchmark as a child of its own: its
// arguments, the test's environment with some names set or removed, and
// its stdout and stderr read back through pipes (read while it is waited
// for, so a talkative child never blocks on a full pipe).
//
//   ChildProcess server(KIT_TEST_SERVER, {"--usual", address}, {{"TARVO_LISTEN", ""}});
//   ASSERT_TRUE(server.WaitInterface()) << server.Stderr();
//   ... talk to 127.0.0.1:server.port() ...
//   ASSERT_TRUE(server.Signal(SIGTERM));
//   EXPECT_EQ(server.Wait(), 0) << server.Stderr();
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.h"

namespace tarvo::testing_support {

class ChildProcess {
 public:
  // `env` changes the test's own environment in order: a name with a value
  // is set to it, a name with an empty value is removed.
  explicit ChildProcess(std::string program, std::vector<std::string> args = {},
                        std::vector<std::pair<std::string, std::string>> env = {});
  ~ChildProcess();  // a child still running is killed
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Its process id; -1 when it could not be started.
  pid_t pid() const { return pid_; }

  // Waits for the "tarvo: interface at http://127.0.0.1:PORT/?token=T" line;
  // port() and entry() are then PORT and "/?token=T". False when no such
  // line comes before `limit` or the end of stdout.
  bool WaitInterface(std::chrono::seconds limit = std::chrono::seconds(60));
  int port() const { return port_; }  // 0 until the line came
  const std::string& entry() const { return entry_; }

  // Reads until stdout (stderr) holds `needle`; false at `limit` or when
  // that stream ends without it.
  bool WaitStdout(std::string_view needle, std::chrono::seconds limit = std::chrono::seconds(60));
  bool WaitStderr(std::string_view needle, std::chrono::seconds limit = std::chrono::seconds(30));
  // Reads both streams until they end, at most `limit`.
  void ReadToEnd(std::chrono::seconds limit = std::chrono::seconds(60));

  // Sends `sig`; false when it was never started or has been reaped.
  bool Signal(int sig) const;

  // Its exit code (a signal's number + 128 when one ended it), with all it
  // wrote read; -1 when it was never started, or when it still ran at
  // `limit`: it is then killed.
  int Wait(std::chrono::seconds limit = std::chrono::seconds(60));
  // The waitpid status once it has been reaped.
  std::optional<int> wait_status() const { return status_; }
  bool Running();

  // What it wrote so far (all of it once Wait returned).
  const std::string& Stdout() const { return stdout_; }
  const std::string& Stderr() const { return stderr_; }

 private:
  // Reads what either stream has; false at the deadline or when both ended.
  bool ReadSome(std::chrono::steady_clock::time_point deadline);
  bool ReadUntil(bool from_stdout, std::string_view needle, std::chrono::seconds limit);
  // Waits for the child with waitpid's `options`; true once it is reaped.
  bool Reap(int options);

  pid_t pid_ = -1;
  UniqueFd out_, err_;
  std::optional<int> status_;
  std::string stdout_, stderr_;
  int port_ = 0;
  std::string entry_;
};

}  // namespace tarvo::testing_support
