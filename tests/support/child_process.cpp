// Children started with posix_spawn, their two outputs read with poll.
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <thread>

extern char** environ;

namespace tarvo::testing_support {

// Builds the child's environment and arguments, then two pipes, then spawns. A failure on the way
// leaves pid_ at -1, which the other methods take as never started.
ChildProcess::ChildProcess(std::string program, std::vector<std::string> args,
                           std::vector<std::pair<std::string, std::string>> env) {
  // Keyed by name so that an override replaces the inherited value and does not add a second
  // entry.
  std::map<std::string, std::string> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv(*e);
    auto eq = kv.find('=');
    if (eq != std::string_view::npos) vars.emplace(kv.substr(0, eq), kv.substr(eq + 1));
  }
  for (const auto& [name, value] : env) {
    if (value.empty())
      vars.erase(name);
    else
      vars[name] = value;
  }
  // The strings are all in place before a pointer is taken: a growing vector moves them, and a
  // short string's characters move with it.
  std::vector<std::string> texts;
  for (const auto& [name, value] : vars) texts.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& t : texts) envp.push_back(t.data());
  envp.push_back(nullptr);
  std::vector<char*> argv{program.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out[2], err[2];
  // Close-on-exec keeps the pipe ends themselves out of the child; the dup2 copies on its stdout
  // and stderr do not inherit the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  out_.Reset(out[0]);
  // Closes when the constructor returns. If the parent kept a write end, the pipe would never
  // report its end.
  UniqueFd out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return;
  err_.Reset(err[0]);
  UniqueFd err_write(err[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out_write.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_write.Get(), STDERR_FILENO);
  // posix_spawn returns an error number and may leave the pid unspecified, hence the reset. The
  // path is used as given, without a search of PATH.
  if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !status_) {
    ::kill(pid_, SIGKILL);
    // Waits without WNOHANG so that no zombie is left behind.
    Reap(0);
  }
}

bool ChildProcess::WaitInterface(std::chrono::seconds limit) {
  static constexpr std::string_view kLine = "tarvo: interface at http://127.0.0.1:";
  static constexpr std::string_view kEntry = "/?token=";
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::size_t at = std::string::npos, end = std::string::npos;
  // Waits for the newline as well, since a read may end in the middle of the port or token.
  while ((at = stdout_.find(kLine)) == std::string::npos || (end = stdout_.find('\n', at)) == std::string::npos) {
    // ReadSome can go on succeeding on stderr alone, so the end of stdout is checked here.
    if (!out_.Valid() || !ReadSome(deadline)) return false;
  }
  std::string_view rest =
      std::string_view(stdout_).substr(at + kLine.size(), end - at - kLine.size());  // PORT/?token=T
  auto slash = rest.find('/');
  if (slash == std::string_view::npos || !rest.substr(slash).starts_with(kEntry)) return false;
  int port = 0;
  auto [past, ec] = std::from_chars(rest.data(), rest.data() + slash, port);
  // The digits must reach up to the slash: "80x/" stops early and is refused.
  if (ec != std::errc() || past != rest.data() + slash || port <= 0) return false;
  port_ = port;
  entry_ = std::string(rest.substr(slash));
  return true;
}

bool ChildProcess::WaitStdout(std::string_view needle, std::chrono::seconds limit) {
  return ReadUntil(true, needle, limit);
}

bool ChildProcess::WaitStderr(std::string_view needle, std::chrono::seconds limit) {
  return ReadUntil(false, needle, limit);
}

bool ChildProcess::ReadUntil(bool from_stdout, std::string_view needle, std::chrono::seconds limit) {
  // References, so each search sees what ReadSome has just added.
  const std::string& text = from_stdout ? stdout_ : stderr_;
  const UniqueFd& fd = from_stdout ? out_ : err_;
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (text.find(needle) == std::string::npos) {
    if (!fd.Valid() || !ReadSome(deadline)) return false;
  }
  return true;
}

void ChildProcess::ReadToEnd(std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while ((out_.Valid() || err_.Valid()) && ReadSome(deadline)) {
  }
}

bool ChildProcess::Signal(int sig) const {
  // Never kill(-1, ...): that is every process this user may signal.
  if (pid_ <= 0 || status_.has_value()) return false;
  return ::kill(pid_, sig) == 0;
}

// Polls for the exit while draining the pipes, because a child blocked on a full pipe would not
// end.
int ChildProcess::Wait(std::chrono::seconds limit) {
  if (pid_ <= 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = status_.has_value() || Reap(WNOHANG);
  while (!ended && std::chrono::steady_clock::now() < deadline) {
    // Short slices, because output held open by a grandchild would otherwise hide the child's exit
    // until the deadline.
    if (out_.Valid() || err_.Valid())
      ReadSome(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ended = Reap(WNOHANG);
  }
  if (!ended) {
    ::kill(pid_, SIGKILL);
    Reap(0);
  }
  // A grandchild may still hold the pipes open: what it wrote by then is enough.
  ReadToEnd(std::chrono::seconds(5));
  if (!ended) return -1;
  return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : 128 + WTERMSIG(*status_);
}

// Asking may itself reap the child; the status is then stored for a later Wait.
bool ChildProcess::Running() {
  if (pid_ <= 0 || status_.has_value()) return false;
  return !Reap(WNOHANG);
}

bool ChildProcess::Reap(int options) {
  int st = 0;
  pid_t r;
  do {
    r = ::waitpid(pid_, &st, options);
  } while (r < 0 && errno == EINTR);
  // With WNOHANG, 0 means the child is still running.
  if (r != pid_) return false;
  // From here on the pid may belong to another process, so Signal and the destructor check status_
  // first.
  status_ = st;
  return true;
}

bool ChildProcess::ReadSome(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0 || (!out_.Valid() && !err_.Valid())) return false;
  pollfd p[2] = {{out_.Get(), POLLIN, 0}, {err_.Get(), POLLIN, 0}};  // a closed one (-1) is skipped
  if (::poll(p, 2, int(left.count())) <= 0) return false;
  bool any = false;
  for (int i = 0; i < 2; ++i) {
    // A closed pipe may report POLLHUP without POLLIN; reading it then returns 0 and closes our
    // end.
    if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
    UniqueFd& fd = i == 0 ? out_ : err_;
    char buf[4096];
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n <= 0) {
      fd.Reset();
      continue;
    }
    (i == 0 ? stdout_ : stderr_).append(buf, std::size_t(n));
    any = true;
  }
  // One stream ending is still progress; false here means both have ended with nothing new read.
  return any || out_.Valid() || err_.Valid();
}

}  // namespace tarvo::testing_support
