// What the fake peers share as programs: a script file read at start,
// steering commands as JSON lines on stdin, and everything they receive
// written as JSON lines on stdout, so a test (or a person) can drive and
// follow a fake from another process.
//
//   auto script = ReadScriptFile(path);             // {} when path is empty
//   WriteLine({{"event", "listening"}, {"port", 7000}});
//   CommandReader commands([](const Json& c) { return Steer(c); });
//
// A command is an object with a "cmd" member; its outcome is written back
// as {"event": "steered", "cmd": ..., "ok": true} or with "error".
#pragma once

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "base/error.h"
#include "base/json.h"
#include "base/record_codec.h"

namespace tarvo::fake {

inline std::mutex& StdoutLock() {
  static std::mutex mu;
  return mu;
}

// One JSON value, one line, whole, from any thread.
inline void WriteLine(const Json& j) {
  std::string line = DumpJson(j);
  line += '\n';
  std::lock_guard lock(StdoutLock());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

// The script file's JSON object; an empty path gives an empty object.
inline Result<Json> ReadScriptFile(const std::string& path) {
  if (path.empty()) return Json::object();
  std::ifstream in(path);
  if (!in) return Fail(codes::kNotFound, "cannot read the script file " + path);
  std::stringstream text;
  text << in.rdbuf();
  Json j = Json::parse(text.str(), nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    return Fail(codes::kInvalidArgument, "the script file " + path + " is not a JSON object");
  }
  return j;
}

// Reads member `key` of the object `j` into `out` when it is present,
// with the record codec's decoding rules; the error names the key.
template <typename T>
Status Take(const Json& j, std::string_view key, T& out) {
  if (!j.is_object()) return Fail(JsonKindError("an object", j));
  auto it = j.find(key);
  if (it == j.end()) return {};
  Status st = DecodeJsonInto(*it, out);
  if (!st) return Fail(st.error().code, std::string(key) + ": " + st.error().message);
  return {};
}

// Reads stdin on a thread of its own until it ends; each line is one
// command, handed to `steer`, whose answer is written back.
class CommandReader {
 public:
  using Steer = std::function<Status(const Json& command)>;

  explicit CommandReader(Steer steer)
      : thread_([steer = std::move(steer)](std::stop_token stop) { Loop(stop, steer); }) {}

 private:
  static void Loop(std::stop_token stop, const Steer& steer) {
    std::string pending;
    char buf[4096];
    while (!stop.stop_requested()) {
      pollfd p{STDIN_FILENO, POLLIN, 0};
      int r = ::poll(&p, 1, 100);
      if (r <= 0) continue;
      ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
      if (n <= 0) return;  // stdin ended: no more steering
      pending.append(buf, std::size_t(n));
      for (auto nl = pending.find('\n'); nl != std::string::npos; nl = pending.find('\n')) {
        std::string line = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        Handle(line, steer);
      }
    }
  }

  static void Handle(const std::string& line, const Steer& steer) {
    Json c = Json::parse(line, nullptr, false);
    Json answer = {{"event", "steered"}};
    if (c.is_discarded() || !c.is_object() || !c.contains("cmd") || !c["cmd"].is_string()) {
      answer["ok"] = false;
      answer["error"] = "a command is a JSON object with a \"cmd\" text";
      WriteLine(answer);
      return;
    }
    answer["cmd"] = c["cmd"];
    Status st = steer(c);
    answer["ok"] = st.has_value();
    if (!st) answer["error"] = st.error().message;
    WriteLine(answer);
  }

  std::jthread thread_;
};

}  // namespace tarvo::fake
