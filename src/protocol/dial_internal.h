// The dialer's connect step on its own, for tests of the dual-stack rule
// (internal to this library and its tests).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"

namespace tarvo {

// Connects to `port` on the first of the IP literals that answers, as a
// dial does with the addresses a host resolves to: those of the first
// literal's family one after the other, the other family from 300 ms on
// (at once when the first family has run out). Returns the connected,
// non-blocking socket.
Result<UniqueFd> ConnectFirstAnswering(const std::vector<std::string>& literals, int port,
                                       std::chrono::steady_clock::time_point deadline);

}  // namespace tarvo
