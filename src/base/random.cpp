// getrandom(2) with retries on interruption.
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace tarvo {

// Fills the span by repeating getrandom, which may return fewer bytes than asked. An interrupted
// call is retried and any other error aborts; an empty span makes no call.
void SecureRandomBytes(std::span<std::byte> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      std::fputs("tarvo: fatal: the system's secure random generator failed\n", stderr);
      std::abort();
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace tarvo
