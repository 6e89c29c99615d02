// A private PipeWire sound server for one test program: started through
// the private-pipewire script in a temporary runtime folder, its variables
// set in this process (so PortAudio's ALSA plugin and the recorder child
// find it), and stopped again at the end.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "audio/audio_fixtures.h"
#include "base/child_process.h"

#ifndef TARVO_AUDIO_TEST_SOURCE_DIR
#error "TARVO_AUDIO_TEST_SOURCE_DIR must name tests/audio"
#endif

namespace tarvo::testing_support {

class PrivatePipeWire {
 public:
  // Empty when the server runs; otherwise why it could not start.
  std::string Start() {
    const std::string out = RunScript("start");
    if (out != "ready") return out.empty() ? "the start script printed nothing" : out;
    started_ = true;
    std::ifstream env(dir_.File("env"));
    for (std::string line; std::getline(env, line);) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
    return {};
  }

  ~PrivatePipeWire() {
    if (started_) (void)RunScript("stop");
  }

  const TempDir& Dir() const { return dir_; }

 private:
  std::string RunScript(const std::string& command) {
    const std::string script = std::string(TARVO_AUDIO_TEST_SOURCE_DIR) + "/private-pipewire";
    auto child = SpawnChild(script, {command, dir_.Path().string()});
    if (!child) return child.error().message;
    std::string out;
    char buf[512];
    for (;;) {
      const ssize_t n = ::read(child->stdout_fd.Get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    child->stdout_fd.Reset();
    (void)ReapWithin(child->pid, std::chrono::seconds(30));
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
  }

  TempDir dir_;
  bool started_ = false;
};

}  // namespace tarvo::testing_support
