// UniqueFd, the one owner of a descriptor: it is closed exactly once,
// whichever of the owners it was moved between ends first, and a released
// or moved-from one leaves alone the number the system hands out again.
#include "files/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>

namespace {

int openDevNull() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }
bool isOpenFd(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

// A second close would hit whatever file the system gave that number
// next: every owner that gives the descriptor up must not close it.
TEST(UniqueFd, ClosesOnceWhicheverOwnerEnds) {
  auto first = std::make_unique<UniqueFd>(openDevNull());
  const int raw = first->get();
  ASSERT_GE(raw, 0);
  auto assigned = std::make_unique<UniqueFd>(openDevNull());
  const int replaced = assigned->get();
  {
    UniqueFd moved(std::move(*first));
    *assigned = std::move(moved);  // closes what it held
    EXPECT_FALSE(isOpenFd(replaced));
    EXPECT_EQ(assigned->get(), raw);
  }
  EXPECT_TRUE(isOpenFd(raw));
  assigned.reset();
  EXPECT_FALSE(isOpenFd(raw));
  // The number comes back for the next file; the owners moved from end
  // after that and leave it open.
  const int next = openDevNull();
  first.reset();
  EXPECT_TRUE(isOpenFd(next));
  UniqueFd kept(next);
  EXPECT_EQ(kept.release(), next);
  EXPECT_TRUE(isOpenFd(next));
  ::close(next);
}

}  // namespace
