// Child processes with piped output, for the external programs of the
// audio sources (the sound server's recorder and its probe).
//
//   auto child = SpawnChild("pw-cat", {"--help"}, ErrorOutput::Discard);
//   if (!child) return std::unexpected(child.error());
//   ... read child->stdoutFd ...
//   std::optional<int> status = KillAndReap(child->pid, std::chrono::seconds(2));
//
// The program is found through the executable search path (a name with a
// '/' is taken as a path) and run with exactly the given arguments: no
// shell. It gets /dev/null as standard input and inherits the
// environment, the working directory and default signal handling.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace tarvo {

inline constexpr std::string_view kPipeFailed = "process.pipe_failed";
inline constexpr std::string_view kSpawnFailed = "process.spawn_failed";

// What becomes of the child's error output.
enum class ErrorOutput { Pipe, Discard };

// A started child. The descriptors are the parent's read ends, close-on-
// exec; stderrFd is -1 when the error output is discarded. The owner
// closes them and reaps pid.
struct SpawnedChild {
  pid_t pid = -1;
  int stdoutFd = -1;
  int stderrFd = -1;
};

// Starts program with args (argv[1..]). A pipe that cannot be made fails
// with kPipeFailed; a program that cannot be started (not installed, not
// executable) with kSpawnFailed, carrying the system's reason.
Result<SpawnedChild> SpawnChild(const std::string& program, const std::vector<std::string>& args,
                                ErrorOutput error_output);

// Ends the child with SIGKILL (a child already ended is fine) and waits at
// most `wait` for it. Returns its wait status, or none when it did not end
// in time: it is then reaped in the background once it ends, and pid must
// not be used again.
std::optional<int> KillAndReap(pid_t pid, std::chrono::milliseconds wait);

// Waits at most `wait` for the child to end on its own; its wait status,
// or none while it still runs.
std::optional<int> ReapWithin(pid_t pid, std::chrono::milliseconds wait);

// A wait status as people read it: "exit status 1", "killed by signal 9
// (Killed)".
std::string DescribeWaitStatus(int status);

// Closes fd when it is valid; for owners of SpawnedChild.
void CloseFd(int& fd);

}  // namespace tarvo
