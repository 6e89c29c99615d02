// Child processes: the one way this program starts another (the sound
// server's recorder and its probe, the browser opener).
//
//   auto child = SpawnChild("pw-cat", {"--help"});   // output piped, errors discarded
//   if (!child) return std::unexpected(child.error());
//   ... read child->stdout_fd.Get() ...
//   std::optional<int> status = KillAndReap(child->pid, std::chrono::seconds(2));
//
//   auto opener = SpawnChild("xdg-open", {url}, {.standard_output = ChildOutput::Inherit,
//                                                .error_output = ChildOutput::Inherit});
//   if (opener) ReapInBackground(opener->pid);
//
// The program is found through the executable search path (a name with a
// '/' is taken as a path) and run with exactly the given arguments: no
// shell. It gets /dev/null as standard input, inherits the environment
// and the working directory, and starts with default signal handling
// and no signal blocked, whatever this program ignores or blocks.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace tarvo {

inline constexpr std::string_view kPipeFailed = "process.pipe_failed";
inline constexpr std::string_view kSpawnFailed = "process.spawn_failed";

// What becomes of one of the child's outputs: a pipe this program reads,
// /dev/null, or this program's own.
enum class ChildOutput { Pipe, Discard, Inherit };

struct ChildOutputs {
  ChildOutput standard_output = ChildOutput::Pipe;
  ChildOutput error_output = ChildOutput::Discard;
};

// A started child. The descriptors are the parent's read ends of the
// piped outputs, close-on-exec; an output that is not piped has none. The
// owner reaps pid (KillAndReap, ReapWithin or ReapInBackground).
struct SpawnedChild {
  pid_t pid = -1;
  UniqueFd stdout_fd;
  UniqueFd stderr_fd;
};

// Starts program with args (argv[1..]). A pipe that cannot be made fails
// with kPipeFailed; a program that cannot be started (not installed, not
// executable) with kSpawnFailed, carrying the system's reason.
Result<SpawnedChild> SpawnChild(const std::string& program, const std::vector<std::string>& args,
                                ChildOutputs outputs = {});

// Ends the child with SIGKILL (a child already ended is fine) and waits at
// most `wait` for it. Returns its wait status, or none when it did not end
// in time: it is then reaped in the background once it ends, and pid must
// not be used again.
std::optional<int> KillAndReap(pid_t pid, std::chrono::milliseconds wait);

// Waits at most `wait` for the child to end on its own; its wait status,
// or none while it still runs.
std::optional<int> ReapWithin(pid_t pid, std::chrono::milliseconds wait);

// Reaps the child whenever it ends, on a thread of its own that holds
// nothing but the pid, so it never stays a zombie; pid must not be used
// again.
void ReapInBackground(pid_t pid);

// A wait status as people read it: "exit status 1", "killed by signal 9
// (Killed)".
std::string DescribeWaitStatus(int status);

}  // namespace tarvo
