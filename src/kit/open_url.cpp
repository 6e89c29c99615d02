// Browser opening through xdg-open, spawned without a shell.
#include "kit/open_url.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"

extern char** environ;

namespace tarvo::kit {

Status CheckBrowserUrl(std::string_view url) {
  if (url.empty()) return Fail(kErrUrlRefused, "the address is empty");
  if (url.size() > 8192) return Fail(kErrUrlRefused, "the address is longer than 8192 bytes");
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7F) return Fail(kErrUrlRefused, "the address holds a space or a control character");
  }
  if (HasControlChar(url)) return Fail(kErrUrlRefused, "the address holds a control character");
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return Fail(kErrUrlRefused, "the address has no scheme");
  std::string scheme = AsciiLower(url.substr(0, colon));
  if (scheme != "http" && scheme != "https") {
    return Fail(kErrUrlRefused, fmt::format("only http and https addresses are opened, not {:?}", scheme));
  }
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//") || rest.size() == 2 || rest[2] == '/' || rest[2] == '?' || rest[2] == '#') {
    return Fail(kErrUrlRefused, "the address has no host");
  }
  return {};
}

Status OpenInBrowser(std::string_view url) {
  if (auto st = CheckBrowserUrl(url); !st) return st;
  std::string arg(url);
  std::string prog = "xdg-open";
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, "xdg-open", nullptr, nullptr, argv, environ);
  if (rc != 0) return Fail(kErrUrlSpawn, fmt::format("start xdg-open: {}", std::strerror(rc)));
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

}  // namespace tarvo::kit
