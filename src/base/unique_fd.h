// UniqueFd: the one owner of a file descriptor, closed when the owner goes.
//
//   UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
//   if (!fd.Valid()) return Fail(codes::kIo, "socket: ...");
//   ::connect(fd.Get(), ...);
//   return std::move(fd);   // ownership moves; nothing is closed twice
//
// Reset closes quietly (the usual case: a descriptor given up on an error
// path or at the end of its life); Close says when close itself failed,
// for the few places where that is news (a socket whose last bytes may
// not have left).
#pragma once

#include <utility>

#include "base/error.h"

namespace tarvo {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }

  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }

  // Gives the descriptor up without closing it; the owner is then empty.
  int Release() { return std::exchange(fd_, -1); }

  // Closes the held descriptor (its result ignored) and holds `fd`.
  void Reset(int fd = -1);

  // Closes the held descriptor; when close fails, fails with codes::kIo and
  // the system's reason as the message (the caller adds what it closed:
  // "close IQ listener: ..."). Empty afterwards either way.
  Status Close();

 private:
  int fd_ = -1;
};

}  // namespace tarvo
