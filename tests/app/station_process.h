// The real station program, run by a test or a benchmark: `tarvo` in its
// no-window mode, in a temporary home of its own (configuration and data
// folders inside it, no D-Bus session, so the login store is the memory
// one), with its stdout and stderr read back.
//
//   StationProcess tarvo({{"TARVO_LISTEN", "127.0.0.1:0"}});
//   ASSERT_TRUE(tarvo.WaitServing());
//   auto r = tarvo.Call(method_ids::ReferenceDataService::Version.id, Json::array());
//   tarvo.Signal(SIGTERM);
//   EXPECT_EQ(tarvo.Wait(), 0);
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "kit/raw_http.h"

extern char** environ;

namespace tarvo::app_test {

class StationProcess {
 public:
  // `env` adds to (or, with an empty value, removes from) the test's own
  // environment.
  explicit StationProcess(std::initializer_list<std::pair<std::string, std::string>> env = {}) {
    std::string program = TARVO_PROGRAM;
    char tmpl[] = "/tmp/tarvo-station-XXXXXX";
    home_ = ::mkdtemp(tmpl);
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv(*e);
      auto eq = kv.find('=');
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars.erase("DBUS_SESSION_BUS_ADDRESS");
    vars.erase("TARVO_LISTEN");
    vars["HOME"] = home_;
    vars["XDG_CONFIG_HOME"] = home_ + "/.config";
    vars["XDG_DATA_HOME"] = home_ + "/.local/share";
    vars["XDG_CACHE_HOME"] = home_ + "/.cache";
    vars["TARVO_NO_WINDOW"] = "1";
    for (const auto& [k, v] : env) {
      if (v.empty())
        vars.erase(k);
      else
        vars[k] = v;
    }
    std::vector<std::string> texts;
    for (const auto& [k, v] : vars) texts.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& t : texts) envp.push_back(t.data());
    envp.push_back(nullptr);

    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    char* argv[] = {program.data(), nullptr};
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    out_ = out[0];
    err_ = err[0];
  }

  ~StationProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
    std::error_code ec;
    if (!home_.empty()) std::filesystem::remove_all(home_, ec);
  }
  StationProcess(const StationProcess&) = delete;
  StationProcess& operator=(const StationProcess&) = delete;

  // Waits for "tarvo: interface at http://127.0.0.1:PORT/?token=T" and
  // exchanges the token for the session cookie.
  bool WaitServing(std::chrono::seconds limit = std::chrono::seconds(60)) {
    static constexpr std::string_view kLine = "tarvo: interface at http://127.0.0.1:";
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::size_t at = std::string::npos, end = std::string::npos;
    while ((at = stdout_.find(kLine)) == std::string::npos || (end = stdout_.find('\n', at)) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    std::string rest = stdout_.substr(at + kLine.size(), end - at - kLine.size());  // "PORT/?token=T"
    auto slash = rest.find('/');
    if (slash == std::string::npos || rest.compare(slash, 8, "/?token=") != 0) return false;
    port_ = std::stoi(rest.substr(0, slash));
    kit_test::RawRequest start;
    start.path = rest.substr(slash);
    auto r = kit_test::Exchange(port_, start);
    std::string set = r.Header("set-cookie");
    cookie_ = set.substr(0, set.find(';'));
    return r.status == 303 && !cookie_.empty();
  }

  // Reads stderr until it holds `needle` or the program's streams end.
  bool WaitStderr(const std::string& needle, std::chrono::seconds limit = std::chrono::seconds(30)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (stderr_.find(needle) == std::string::npos) {
      if (!ReadSome(deadline)) return false;
    }
    return true;
  }

  // One page call; the answer's JSON body (with "result" or "error").
  Json Call(std::uint32_t method, const Json& args) const {
    Json body = {{"id", 1}, {"method", method}, {"args", args}};
    kit_test::RawRequest call;
    call.method = "POST";
    call.path = "/kit/call";
    call.headers = {{"Cookie", cookie_}};
    call.body = DumpJson(body);
    auto r = kit_test::Exchange(port_, call);
    Json j = Json::parse(r.body, nullptr, false);
    return j.is_discarded() ? Json{{"error", "no JSON answer (status " + std::to_string(r.status) + ")"}} : j;
  }

  void Signal(int sig) const {
    if (pid_ > 0) ::kill(pid_, sig);
  }

  // The exit status (a signal's number + 128 when killed); -1 when the
  // program is still running at the deadline.
  int Wait(std::chrono::seconds limit = std::chrono::seconds(60)) {
    if (status_) return *status_;
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        Drain();
        return *status_;
      }
      ReadSome(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
    }
    return -1;
  }

  bool Running() {
    if (status_) return false;
    int st = 0;
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      return false;
    }
    return true;
  }

  int port() const { return port_; }
  const std::string& cookie() const { return cookie_; }
  const std::string& home() const { return home_; }
  const std::string& Stdout() const { return stdout_; }
  const std::string& Stderr() const { return stderr_; }

 private:
  // Reads what either stream has; false at the deadline or when both ended.
  bool ReadSome(std::chrono::steady_clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || (out_ < 0 && err_ < 0)) return false;
    pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (::poll(p, 2, int(left.count())) <= 0) return false;
    bool any = false;
    for (int i = 0; i < 2; ++i) {
      if (!(p[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[4096];
      ssize_t n = ::read(p[i].fd, buf, sizeof buf);
      int& fd = i == 0 ? out_ : err_;
      if (n <= 0) {
        ::close(fd);
        fd = -1;
        continue;
      }
      (i == 0 ? stdout_ : stderr_).append(buf, std::size_t(n));
      any = true;
    }
    return any || out_ >= 0 || err_ >= 0;
  }

  void Drain() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while ((out_ >= 0 || err_ >= 0) && ReadSome(deadline)) {
    }
  }

  std::string home_;
  pid_t pid_ = -1;
  int out_ = -1, err_ = -1;
  std::optional<int> status_;
  std::string stdout_, stderr_;
  int port_ = 0;
  std::string cookie_;
};

}  // namespace tarvo::app_test
