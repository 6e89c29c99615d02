// Closing owned file descriptors.
#include "base/unique_fd.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tarvo {

// Both ways of closing take the old descriptor out of the object first; a repeated Close then
// finds -1 and succeeds.
void UniqueFd::Reset(int fd) {
  const int old = std::exchange(fd_, fd);
  if (old >= 0) ::close(old);
}

Status UniqueFd::Close() {
  const int old = std::exchange(fd_, -1);
  if (old < 0 || ::close(old) == 0) return {};
  return Fail(codes::kIo, std::strerror(errno));
}

}  // namespace tarvo
