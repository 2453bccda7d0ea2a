// The prompt reads its parent, its process group and its session from
// /proc/PID/stat, to tell when the parent's death has left its group
// with nobody to bring it back. A wrong reading of those numbers, or of
// another process's path, would take a live parent for a dead one, or
// miss the death.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "terminal.h"

namespace {

TEST(ParentNow, IsTheParentTheKernelNames) {
  EXPECT_EQ(parent_now(), getppid());
}

// A process whose group leader was its parent, and died, is left behind
// when its session's leader is in another group: the session's leader is
// read through its own /proc path.
TEST(LeftBehind, WhenTheParentThatLedTheGroupDied) {
  if (getsid(0) <= 0)
    GTEST_SKIP() << "the session lies outside this pid namespace";
  int result[2], ready[2];
  ASSERT_EQ(pipe2(result, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  const pid_t leader = fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) {
    close(result[0]);
    if (setpgid(0, 0) != 0) _exit(2);
    const pid_t child = fork();
    if (child < 0) _exit(2);
    if (child == 0) {
      close(ready[0]);
      // The kernel signals a parent's death once it has given the child
      // a new parent.
      sigset_t death;
      sigemptyset(&death);
      sigaddset(&death, SIGUSR1);
      sigprocmask(SIG_BLOCK, &death, nullptr);
      prctl(PR_SET_PDEATHSIG, SIGUSR1);
      const pid_t parent = parent_now();
      const bool read_parent = parent == getppid();
      char c = 'r';
      const timespec bound = {10, 0};
      // The leader dies once its child has read its parent.
      const bool saw_death = write(ready[1], &c, 1) == 1 &&
                             (getppid() != parent ||
                              sigtimedwait(&death, nullptr, &bound) == SIGUSR1);
      // Its report goes ahead of the verdict, on the same pipe.
      dup2(result[1], STDERR_FILENO);
      const char verdict = !read_parent || !saw_death
                               ? 'x'
                               : static_cast<char>('0' + left_behind(parent));
      (void)!write(result[1], &verdict, 1);
      _exit(0);
    }
    close(ready[1]);
    // The leader waits at most 10 s for its child, so the wait for the
    // leader is bounded too.
    pollfd p = {ready[0], POLLIN, 0};
    char c;
    _exit(poll(&p, 1, 10000) == 1 && read(ready[0], &c, 1) == 1 ? 0 : 2);
  }
  close(ready[0]);
  close(ready[1]);
  close(result[1]);
  int status = 0;
  ASSERT_EQ(waitpid(leader, &status, 0), leader);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the group's leader could not start its child";
  // The pipe ends when the child does.
  std::string said;
  pollfd p = {result[0], POLLIN, 0};
  char buf[256];
  ssize_t n = 1;
  while (n > 0) {
    ASSERT_EQ(poll(&p, 1, 10000), 1) << "the child did not end in 10 s";
    n = read(result[0], buf, sizeof(buf));
    if (n > 0) said.append(buf, static_cast<size_t>(n));
  }
  close(result[0]);
  ASSERT_FALSE(said.empty() || said.back() == 'x')
      << "the child did not read its parent, or did not see it die: " << said;
  EXPECT_EQ(said, "read(): Input/output error\n1");
}

}  // namespace
