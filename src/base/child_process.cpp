// posix_spawnp with each output piped, discarded or inherited.
#include "base/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include <fmt/format.h>

// Starts child processes with posix_spawnp and collects their wait statuses. SpawnChild makes the
// pipes first, then describes the child's descriptors and signal state in a SpawnSetup, and
// returns the pid with the read ends. The caller then passes the pid to one of the reaping
// functions; KillAndReap builds on ReapWithin and falls back to ReapInBackground when the time
// runs out.
extern char** environ;

namespace tarvo {
namespace {

// Owns the spawn attributes and file actions for one start.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

Error PipeError() { return Error(kPipeFailed, fmt::format("create pipe: {}", std::strerror(errno))); }

// Both ends of one output's pipe, when it is piped.
struct OutputPipe {
  UniqueFd read_end, write_end;
};

Status MakePipe(ChildOutput how, OutputPipe& pipe) {
  if (how != ChildOutput::Pipe) return {};
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(PipeError());
  pipe.read_end.Reset(fds[0]);
  pipe.write_end.Reset(fds[1]);
  return {};
}

void RouteOutput(posix_spawn_file_actions_t& actions, ChildOutput how, const OutputPipe& pipe, int target) {
  switch (how) {
    case ChildOutput::Pipe:
      // The duplicate does not carry close-on-exec, so it stays open in the program while the
      // original pipe ends close at exec.
      posix_spawn_file_actions_adddup2(&actions, pipe.write_end.Get(), target);
      return;
    case ChildOutput::Discard:
      posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
      return;
    case ChildOutput::Inherit:
      return;
  }
}

}  // namespace

Result<SpawnedChild> SpawnChild(const std::string& program, const std::vector<std::string>& args,
                                ChildOutputs outputs) {
  OutputPipe out, err;
  if (auto st = MakePipe(outputs.standard_output, out); !st) return std::unexpected(std::move(st.error()));
  if (auto st = MakePipe(outputs.error_output, err); !st) return std::unexpected(std::move(st.error()));

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  RouteOutput(setup.actions, outputs.standard_output, out, STDOUT_FILENO);
  RouteOutput(setup.actions, outputs.error_output, err, STDERR_FILENO);
  // The child starts with default signal handling and nothing blocked,
  // whatever this program ignores (SIGPIPE, say).
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&setup.attr, &all);
  posix_spawnattr_setsigmask(&setup.attr, &none);
  // Without these flags posix_spawnp ignores both signal sets.
  posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  // These pointers lead into the caller's strings, which must stay unchanged until posix_spawnp
  // returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  // posix_spawnp returns the error number itself, so the message is made from rc and not from
  // errno.
  if (rc != 0) return Fail(kSpawnFailed, fmt::format("start {}: {}", program, std::strerror(rc)));
  // The write ends close here: the child holds its own copies.
  return SpawnedChild{pid, std::move(out.read_end), std::move(err.read_end)};
}

std::optional<int> ReapWithin(pid_t pid, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return std::nullopt;  // not our child (any more)
    // Checked after waitpid, so even a wait of zero looks at the child once. The sleep can carry
    // the return a few milliseconds past the deadline.
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<int> KillAndReap(pid_t pid, std::chrono::milliseconds wait) {
  // To kill, 0 or a negative pid means a process group or every process it may signal, so the
  // default -1 of a SpawnedChild must stop here.
  if (pid <= 0) return std::nullopt;
  (void)::kill(pid, SIGKILL);  // fails quietly when it has ended already
  std::optional<int> status = ReapWithin(pid, wait);
  // Stuck (in the kernel, say): reaped whenever it ends.
  if (!status) ReapInBackground(pid);
  return status;
}

void ReapInBackground(pid_t pid) {
  std::thread([pid] {
    int s = 0;
    // Only an interruption is retried; any other failure, such as a child already reaped, ends the
    // thread.
    while (::waitpid(pid, &s, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

std::string DescribeWaitStatus(int status) {
  // The raw status packs the exit code and signal together: on Linux, 256 is exit status 1.
  if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
  if (WIFSIGNALED(status)) {
    return fmt::format("killed by signal {} ({})", WTERMSIG(status), ::strsignal(WTERMSIG(status)));
  }
  return fmt::format("wait status {}", status);
}

}  // namespace tarvo
