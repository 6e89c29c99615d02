// Starting children: outputs piped, discarded or inherited, failures named,
// every child reaped.
#include "base/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/eventually.h"

namespace tarvo {
namespace {

using namespace std::chrono_literals;

// Reads until end of file, which comes only when the last holder of the pipe's write end has
// closed it. A signal that interrupts the read is retried; another read error ends the loop and
// gives what was read so far.
std::string ReadAll(const UniqueFd& fd) {
  std::string out;
  char buf[256];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// Gives -1 both for a child not reaped within ten seconds and for one ended by a signal, so
// neither can pass for an exit status of 0 to 255.
int ExitCode(const SpawnedChild& child) {
  std::optional<int> status = ReapWithin(child.pid, 10s);
  if (!status || !WIFEXITED(*status)) return -1;
  return WEXITSTATUS(*status);
}

TEST(ChildProcess, EachOutputGoesWhereItIsAskedToGo) {
  // The shell's read fails at once when its input is at its end, so "no-input" shows that the
  // child was not left waiting for input.
  const std::string script = "echo out; echo err >&2; read line || echo no-input";
  struct Case {
    ChildOutputs outputs;
    std::string out, err;  // what the pipes hold ("-": no pipe)
  };
  const Case cases[] = {
      {{}, "out\nno-input\n", "-"},
      {{.error_output = ChildOutput::Pipe}, "out\nno-input\n", "err\n"},
      {{.standard_output = ChildOutput::Discard, .error_output = ChildOutput::Pipe}, "-", "err\n"},
  };
  for (const Case& c : cases) {
    auto child = SpawnChild("sh", {"-c", script}, c.outputs);
    ASSERT_TRUE(child) << child.error().message;
    // Standard output is read to its end before the error output is touched. That cannot block
    // here, because the few bytes of "err" fit in the pipe.
    EXPECT_EQ(child->stdout_fd.Valid() ? ReadAll(child->stdout_fd) : "-", c.out);
    EXPECT_EQ(child->stderr_fd.Valid() ? ReadAll(child->stderr_fd) : "-", c.err);
    EXPECT_EQ(ExitCode(*child), 0);
  }
}

TEST(ChildProcess, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
  // printf repeats its format for each argument left over, so the bars mark where one argument
  // ends: "a b" stays whole, and a shell would have expanded $HOME.
  auto child = SpawnChild("printf", {"%s|", "a b", "$HOME", "; rm -rf x"});
  ASSERT_TRUE(child) << child.error().message;
  EXPECT_EQ(ReadAll(child->stdout_fd), "a b|$HOME|; rm -rf x|");
  EXPECT_EQ(ExitCode(*child), 0);
}

TEST(ChildProcess, AProgramThatCannotStartIsNamed) {
  auto child = SpawnChild("tarvo-no-such-program", {});
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().code, kSpawnFailed);
  EXPECT_EQ(child.error().message, "start tarvo-no-such-program: No such file or directory");
}

TEST(ChildProcess, KillAndReapEndsAChildThatWouldRunOn) {
  auto child = SpawnChild("sleep", {"30"});
  ASSERT_TRUE(child) << child.error().message;
  std::optional<int> status = KillAndReap(child->pid, 5s);
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFSIGNALED(*status));
  EXPECT_EQ(DescribeWaitStatus(*status), "killed by signal 9 (Killed)");
  // WNOHANG would give 0 for a child still running and its pid for one not yet reaped; -1 means
  // there is no such child to wait for.
  EXPECT_EQ(::waitpid(child->pid, nullptr, WNOHANG), -1) << "reaped: no longer our child";
}

TEST(ChildProcess, ReapInBackgroundLeavesNoZombie) {
  auto child = SpawnChild("true", {});
  ASSERT_TRUE(child) << child.error().message;
  ReapInBackground(child->pid);
  // A zombie keeps its /proc entry until it is reaped; this test never
  // waits for the child itself.
  const std::filesystem::path entry = "/proc/" + std::to_string(child->pid);
  EXPECT_TRUE(testing_support::Eventually([&] { return !std::filesystem::exists(entry); }));
}

}  // namespace
}  // namespace tarvo
