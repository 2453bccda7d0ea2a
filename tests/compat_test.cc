// These tests try the fallbacks of compat.h in this process, in every
// build: a build for a target that lacks a call, or one with every
// fallback forced, puts them in its place.
#include "compat.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t caught;
void count(int) { caught = caught + 1; }

// A signal_scope catches sig with count() and sets the mask as found
// back, however the test ends.
class signal_scope {
 public:
  explicit signal_scope(int sig) : sig_(sig) {
    caught = 0;
    struct sigaction sa = {};
    sa.sa_handler = count;
    sigemptyset(&sa.sa_mask);
    sigaction(sig, &sa, &found_);
    sigprocmask(SIG_SETMASK, nullptr, &mask_);
  }
  ~signal_scope() {
    sigprocmask(SIG_SETMASK, &mask_, nullptr);
    sigaction(sig_, &found_, nullptr);
  }
  signal_scope(const signal_scope &) = delete;
  signal_scope &operator=(const signal_scope &) = delete;

 private:
  int sig_;
  struct sigaction found_;
  sigset_t mask_;
};

bool pending(int sig) {
  sigset_t set;
  return sigpending(&set) == 0 && sigismember(&set, sig) == 1;
}

bool blocked(int sig) {
  sigset_t set;
  return sigprocmask(SIG_SETMASK, nullptr, &set) == 0 &&
         sigismember(&set, sig) == 1;
}

sigset_t only(int sig) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  return set;
}

class CompatPpoll : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(pipe(full_), 0);
    ASSERT_EQ(pipe(empty_), 0);
    ASSERT_EQ(write(full_[1], "x", 1), 1);
  }
  void TearDown() override {
    for (int fd : {full_[0], full_[1], empty_[0], empty_[1]}) close(fd);
  }
  int full_[2], empty_[2];
};

// Only the events asked for are told, a negative descriptor is passed
// over, what the caller left in revents is cleared, and the count is of
// the entries told something.
TEST_F(CompatPpoll, SaysWhichDescriptorsAreReady) {
  struct pollfd fds[] = {
      {full_[0], POLLIN, 0x7f},  {empty_[0], POLLIN, 0x7f},
      {-1, POLLIN, 0x7f},        {empty_[1], POLLOUT, 0x7f},
      {full_[1], POLLOUT, 0x7f}, {full_[0], POLLOUT | POLLPRI, 0x7f}};
  const struct timespec none = {0, 0};
  EXPECT_EQ(compat_ppoll(fds, 6, &none, nullptr), 3);
  EXPECT_EQ(fds[0].revents, POLLIN);
  EXPECT_EQ(fds[1].revents, 0);
  EXPECT_EQ(fds[2].revents, 0);
  EXPECT_EQ(fds[3].revents, POLLOUT);
  EXPECT_EQ(fds[4].revents, POLLOUT);
  EXPECT_EQ(fds[5].revents, 0) << "a read end is never writable";
}

TEST_F(CompatPpoll, TellsTheOneReadyEntry) {
  struct pollfd p = {full_[0], POLLIN, 0};
  const struct timespec none = {0, 0};
  EXPECT_EQ(compat_ppoll(&p, 1, &none, nullptr), 1);
  EXPECT_EQ(p.revents, POLLIN);
}

TEST_F(CompatPpoll, GivesZeroWhenNothingIsReadyInTime) {
  struct pollfd fds[] = {{empty_[0], POLLIN, 0x7f}};
  struct pollfd nobody[] = {{-1, POLLIN, 0x7f}};
  const struct timespec none = {0, 0};
  EXPECT_EQ(compat_ppoll(fds, 1, &none, nullptr), 0);
  EXPECT_EQ(fds[0].revents, 0);
  EXPECT_EQ(compat_ppoll(nobody, 1, &none, nullptr), 0) << "no descriptor";
}

TEST_F(CompatPpoll, RefusesADescriptorPastFdSetsize) {
  struct pollfd fds[] = {{full_[0], POLLIN, 0}, {FD_SETSIZE, POLLIN, 0}};
  const struct timespec none = {0, 0};
  errno = 0;
  EXPECT_EQ(compat_ppoll(fds, 2, &none, nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

// A signal blocked outside the wait and let through by its mask ends it,
// and is blocked again after.
TEST_F(CompatPpoll, WaitsWithTheMaskGiven) {
  signal_scope scope(SIGUSR1);
  const sigset_t usr1 = only(SIGUSR1);
  sigset_t during;
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &usr1, &during), 0);
  sigdelset(&during, SIGUSR1);
  ASSERT_EQ(raise(SIGUSR1), 0);
  ASSERT_TRUE(pending(SIGUSR1));
  struct pollfd p = {empty_[0], POLLIN, 0};
  // The bound only stops a fallback that waits with the wrong mask.
  const struct timespec bound = {10, 0};
  errno = 0;
  EXPECT_EQ(compat_ppoll(&p, 1, &bound, &during), -1);
  EXPECT_EQ(errno, EINTR);
  EXPECT_EQ(caught, 1);
  EXPECT_TRUE(blocked(SIGUSR1));
}

class CompatSend : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd_), 0);
  }
  void TearDown() override {
    close(fd_[0]);
    if (fd_[1] >= 0) close(fd_[1]);
  }
  void peer_leaves() {
    close(fd_[1]);
    fd_[1] = -1;
  }
  int fd_[2];
};

TEST_F(CompatSend, SendsTheBytes) {
  EXPECT_EQ(compat_send(fd_[0], "line\n", 5, 0), 5);
  char buf[8] = {};
  EXPECT_EQ(read(fd_[1], buf, sizeof(buf)), 5);
  EXPECT_STREQ(buf, "line\n");
}

// The send fails with EPIPE, and the SIGPIPE it raised is neither
// delivered nor left pending, with the mask as found.
TEST_F(CompatSend, APeerGoneIsEpipeWithoutSigpipe) {
  signal_scope scope(SIGPIPE);
  peer_leaves();
  errno = 0;
  EXPECT_EQ(compat_send(fd_[0], "x", 1, 0), -1);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_EQ(caught, 0);
  EXPECT_FALSE(pending(SIGPIPE));
  EXPECT_FALSE(blocked(SIGPIPE));
}

// A SIGPIPE the caller holds blocked and pending stays the caller's.
TEST_F(CompatSend, ASigpipeAlreadyPendingIsLeftPending) {
  signal_scope scope(SIGPIPE);
  const sigset_t pipe_only = only(SIGPIPE);
  ASSERT_EQ(sigprocmask(SIG_BLOCK, &pipe_only, nullptr), 0);
  ASSERT_EQ(raise(SIGPIPE), 0);
  peer_leaves();
  errno = 0;
  EXPECT_EQ(compat_send(fd_[0], "x", 1, 0), -1);
  EXPECT_EQ(errno, EPIPE);
  EXPECT_TRUE(pending(SIGPIPE));
  EXPECT_TRUE(blocked(SIGPIPE));
  const struct timespec none = {0, 0};
  EXPECT_EQ(sigtimedwait(&pipe_only, nullptr, &none), SIGPIPE);
}

TEST(CompatWipe, ZeroesExactlyTheBytesGiven) {
  char bytes[16];
  memset(bytes, 'x', sizeof(bytes));
  compat_explicit_bzero(bytes + 4, 8);
  EXPECT_EQ(std::string(bytes, sizeof(bytes)),
            std::string(4, 'x') + std::string(8, '\0') + std::string(4, 'x'));
}

}  // namespace
