// Browser opening through xdg-open, spawned without a shell.
#include "kit/open_url.h"

#include <string>

#include <fmt/format.h>

#include "base/child_process.h"
#include "base/text.h"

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
  // The opener (and the browser it may start) talks on this program's
  // own outputs, as a program started from a terminal would.
  auto child = SpawnChild("xdg-open", {std::string(url)},
                          {.standard_output = ChildOutput::Inherit, .error_output = ChildOutput::Inherit});
  if (!child) return Fail(kErrUrlSpawn, child.error().message);
  ReapInBackground(child->pid);
  return {};
}

}  // namespace tarvo::kit
