#include "reaper.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <initializer_list>

namespace {

// Neither 0 nor 1, with kill(), names a group of clients: -0 is the
// caller's own group and -1 every process there is.
bool a_group(pid_t pgid) { return pgid > 1; }

// The reaper's end of the pipe is read until every writer has gone: the
// test process and every child of it that has not exec'd, a leader among
// them. A positive pid lists a group, a negative one unlists it.
[[noreturn]] void reap(int in, int open_max, const sigset_t *mask) {
  // What the terminal sends reaches the whole process group, the reaper
  // too, which was forked with them blocked: it waits for the test
  // process to go and then does its work.
  signal(SIGINT, SIG_IGN);
  signal(SIGTERM, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGQUIT, SIG_IGN);
  sigprocmask(SIG_SETMASK, mask, nullptr);
  // Nothing else stays open, ctest's pipe from the test's output above
  // all, which it reads until every holder has closed it.
  for (int fd = 0; fd < open_max; fd++)
    if (fd != in) close(fd);
  static pid_t listed[4096];
  int count = 0;
  for (;;) {
    pid_t v;
    ssize_t n = read(in, &v, sizeof(v));
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof(v))) break;
    if (a_group(v) && count < 4096) listed[count++] = v;
    for (int i = 0; v < 0 && i < count; i++)
      if (listed[i] == -v) listed[i--] = listed[--count];
  }
  for (int i = 0; i < count; i++) kill(-listed[i], SIGKILL);
  _exit(0);
}

pid_t reaper_owner = 0;
int reaper_fd = -1;

bool tell(int fd, pid_t v) {
  return fd >= 0 && write(fd, &v, sizeof(v)) == static_cast<ssize_t>(sizeof(v));
}

}  // namespace

// Each process that runs clients has a reaper of its own: a child forked
// by a test, which the test may end, must not leave its clients to its
// parent's reaper, which outlives it.
int reaper_pipe() {
  if (reaper_owner == getpid()) return reaper_fd;
  if (reaper_fd >= 0) close(reaper_fd);
  reaper_fd = -1;
  reaper_owner = getpid();
  const long open_max = sysconf(_SC_OPEN_MAX);
  int p[2];
  if (pipe2(p, O_CLOEXEC) < 0) return -1;
  sigset_t ended_by, mask;
  sigemptyset(&ended_by);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&ended_by, sig);
  sigprocmask(SIG_BLOCK, &ended_by, &mask);
  pid_t pid = fork();
  if (pid == 0)
    reap(p[0], open_max > 0 ? static_cast<int>(open_max) : 1024, &mask);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  close(p[0]);
  if (pid < 0) {
    close(p[1]);
    return -1;
  }
  reaper_fd = p[1];
  return reaper_fd;
}

bool listed_with_the_reaper() { return tell(kReaperFd, getpgrp()); }

void watched_groups::add(pid_t pgid) {
  if (a_group(pgid) && count_ < kMax) groups_[count_++] = pgid;
}

watched_groups::~watched_groups() {
  for (int i = 0; i < count_; i++) {
    kill(-groups_[i], SIGKILL);
    tell(reaper_fd, -groups_[i]);
  }
}
