// Opening an address in the system's web browser.
//
// The address comes from outside (an account service hands the sign-in
// page), so only http and https addresses are opened, and xdg-open gets
// the address as its one argument, never through a shell.
//
//   Status ok = CheckBrowserUrl("https://example.org/device?code=AB");
//   Status st = OpenInBrowser("https://example.org/device");  // runs xdg-open
#pragma once

#include <string_view>

#include "base/error.h"

namespace tarvo::kit {

inline constexpr std::string_view kErrUrlRefused = "kit.open_url.refused";
inline constexpr std::string_view kErrUrlSpawn = "kit.open_url.spawn";

// Accepts an absolute http or https address with a host and without
// spaces or control characters.
Status CheckBrowserUrl(std::string_view url);

// Checks the address, then starts `xdg-open <url>` (found on PATH) and
// returns without waiting for it; the child is reaped in the background.
Status OpenInBrowser(std::string_view url);

}  // namespace tarvo::kit
