// UniqueFd: exactly one close per descriptor, whatever path ownership takes.
#include "base/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tarvo {
namespace {

// F_GETFD only reads the descriptor's flags, so asking changes nothing; it fails if the number is
// not open.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

int OpenDevNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

TEST(UniqueFd, ClosesOnceWhereverOwnershipEnds) {
  int a = -1;
  {
    UniqueFd fd(OpenDevNull());
    a = fd.Get();
    ASSERT_TRUE(IsOpen(a));
  }
  // Check this before the next open: the kernel hands out the lowest free number, so a may soon
  // name a new descriptor.
  EXPECT_FALSE(IsOpen(a)) << "the owner's end closes it";

  UniqueFd first(OpenDevNull());
  const int b = first.Get();
  UniqueFd second = std::move(first);
  EXPECT_FALSE(first.Valid());
  EXPECT_EQ(second.Get(), b);
  std::vector<UniqueFd> later;
  later.push_back(std::move(second));
  EXPECT_TRUE(IsOpen(b)) << "moving hands it on, never closes it";
  later.clear();
  EXPECT_FALSE(IsOpen(b));

  UniqueFd held(OpenDevNull());
  const int c = held.Get();
  UniqueFd other(OpenDevNull());
  const int d = other.Get();
  held = std::move(other);
  EXPECT_FALSE(IsOpen(c)) << "assignment closes what was held";
  EXPECT_EQ(held.Get(), d);
  // This may reuse the number c, which is why c was checked first.
  const int e = OpenDevNull();
  held.Reset(e);
  EXPECT_FALSE(IsOpen(d));
  const int released = held.Release();
  EXPECT_EQ(released, e);
  EXPECT_FALSE(held.Valid());
  EXPECT_TRUE(IsOpen(e)) << "a released descriptor is the caller's";
  ::close(e);
}

TEST(UniqueFd, CloseReportsWhatCloseSays) {
  UniqueFd fd(OpenDevNull());
  const int n = fd.Get();
  EXPECT_TRUE(fd.Close());
  EXPECT_FALSE(fd.Valid());
  EXPECT_FALSE(IsOpen(n));
  EXPECT_TRUE(fd.Close()) << "an empty owner has nothing to close";

  // A number nobody holds: close fails, and the failure says why.
  UniqueFd stale(n);
  // Nothing may open a descriptor between the first close and this one, or n would be valid again
  // and the close would succeed.
  auto st = stale.Close();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code, codes::kIo);
  EXPECT_EQ(st.error().message, "Bad file descriptor");
  // Even a failed close gives up the number, so the destructor does not try it again.
  EXPECT_FALSE(stale.Valid());
}

}  // namespace
}  // namespace tarvo
