// Bytes from the operating system's cryptographically secure generator.
#pragma once

#include <cstddef>
#include <span>

namespace tarvo {

// Fills `out` from getrandom(2). A failing generator is fatal: the
// program stops rather than hand out predictable identifiers or tokens.
void SecureRandomBytes(std::span<std::byte> out);

}  // namespace tarvo
