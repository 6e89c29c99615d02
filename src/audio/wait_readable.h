// A bounded wait for a descriptor to become readable that another thread
// can cut short through an eventfd (the audio sources' Close).
#pragma once

#include <chrono>

namespace tarvo {

enum class Wait { Ready, Timeout, Woken, Failed };

// Waits at most `timeout` for fd to become readable (or hung up), or for
// wake_fd (-1: none) to be signalled; a signal handler's interruption does
// not end the wait early.
Wait WaitReadable(int fd, int wake_fd, std::chrono::milliseconds timeout);

}  // namespace tarvo
