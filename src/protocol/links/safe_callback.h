// SafeCallback: the guard around every call from a connection into its
// consumer. A consumer that throws must never end a reader thread or an
// admission wait, so the failure is caught and dropped here. Nothing is
// logged: what a callback carries may hold a ticket.
//
//   SafeCallback("kick", [&] { listener.OnKicked(reason); });
#pragma once

#include <string_view>
#include <utility>

namespace tarvo {

// `name` says which call this is, for a reader of the code; it is not used.
template <typename Action>
void SafeCallback(std::string_view name, Action&& action) noexcept {
  (void)name;
  try {
    std::forward<Action>(action)();
  } catch (...) {
    // Dropped on purpose: the consumer's fault stays the consumer's.
  }
}

}  // namespace tarvo
