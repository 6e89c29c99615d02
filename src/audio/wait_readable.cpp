// poll() on the descriptor and the wake event, against one deadline.
#include "audio/wait_readable.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace tarvo {

// Polls both descriptors and works out the time left anew on each pass, so a retry after EINTR
// does not extend the deadline. A wake wins when both are ready.
Wait WaitReadable(int fd, int wake_fd, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  const nfds_t count = wake_fd >= 0 ? 2 : 1;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int rc = ::poll(fds, count, static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX)));
    if (rc < 0 && errno == EINTR) continue;
    if (rc < 0) return Wait::Failed;
    if (rc == 0) return Wait::Timeout;
    if (count == 2 && fds[1].revents != 0) return Wait::Woken;
    // Events other than POLLIN, such as a hang-up, end up here too.
    return Wait::Ready;
  }
}

}  // namespace tarvo
