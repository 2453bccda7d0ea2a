// tree_reaper COMMAND [ARGUMENT...] runs a test's script and ends with it
// every process the script leaves behind, however the run ends: a daemon
// such as a tmux server leaves the script's process group and session,
// so no kill of a group reaches it, and ctest ends only the process it
// started when a test's time is up. The process ctest starts waits for a
// keeper of its own, which is made the subreaper of everything the
// script starts: an orphan, a daemon included, becomes the keeper's
// child. When the script ends, or the process ctest started goes
// (which the keeper learns as its parent-death signal), the script is
// asked to end and given a moment to clean up, and then every child
// the keeper still has is killed, until it has none. Its status is the
// script's.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// How long the script has to clean up once asked to end.
const time_t kGraceSeconds = 5;

// The signals the keeper takes, which end the run or tell of a child's
// end.
const int kWaited[] = {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Every child the keeper has, an orphan it adopted or not, is killed;
// each killed one's own children become the keeper's, and the next
// round kills them, until none is left. False when some are left that
// cannot be listed.
bool kill_every_child() {
  char path[64];
  snprintf(path, sizeof(path), "/proc/%d/task/%d/children",
           static_cast<int>(getpid()), static_cast<int>(getpid()));
  for (;;) {
    while (waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    FILE *f = fopen(path, "r");
    // Without /proc, as in a bare chroot, the keeper cannot name what is
    // left, and only a run that left nothing can end well.
    if (f == nullptr && waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD)
      return true;
    if (f == nullptr) {
      fprintf(stderr, "tree_reaper: cannot list its children (%s: %s)\n", path,
              strerror(errno));
      return false;
    }
    int pid;
    int killed = 0;
    while (fscanf(f, "%d", &pid) == 1) {
      kill(pid, SIGKILL);
      killed++;
    }
    fclose(f);
    if (killed == 0) return true;
    // One death a round is enough to go on: the list is read afresh.
    if (waitpid(-1, nullptr, 0) < 0 && errno == ECHILD) return true;
  }
}

// The script's status, passed on as the keeper's own.
[[noreturn]] void exit_as(int status) {
  if (WIFSIGNALED(status)) {
    signal(WTERMSIG(status), SIG_DFL);
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    raise(WTERMSIG(status));
  }
  _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// The keeper waits for the script's end or its own parent's, taking the
// signals one by one instead of in a handler.
[[noreturn]] void keep(pid_t parent, char **command, const sigset_t *waited,
                       const sigset_t *mask) {
  // A signal ignored by whoever started the run would be dropped, not
  // waited for; blocked, each one waits at its default. The script gets
  // them as they were given.
  void (*given[sizeof(kWaited) / sizeof(kWaited[0])])(int);
  int n = 0;
  for (int sig : kWaited) given[n++] = signal(sig, SIG_DFL);
  if (prctl(PR_SET_CHILD_SUBREAPER, 1) < 0 ||
      prctl(PR_SET_PDEATHSIG, SIGTERM) < 0) {
    perror("tree_reaper: prctl");
    _exit(1);
  }
  // The parent may have gone before its death could be signalled.
  if (getppid() != parent) _exit(1);
  pid_t script = fork();
  if (script < 0) {
    perror("tree_reaper: fork");
    _exit(1);
  }
  if (script == 0) {
    prctl(PR_SET_PDEATHSIG, 0);
    n = 0;
    for (int sig : kWaited) signal(sig, given[n++]);
    sigprocmask(SIG_SETMASK, mask, nullptr);
    execvp(command[0], command);
    fprintf(stderr, "tree_reaper: %s: %s\n", command[0], strerror(errno));
    _exit(127);
  }
  int status = 0;
  bool ended = false;
  bool asked = false;
  struct timespec deadline = {};
  while (!ended) {
    siginfo_t info;
    int sig;
    if (asked) {
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      if (now.tv_sec >= deadline.tv_sec) break;
      struct timespec left = {deadline.tv_sec - now.tv_sec, 0};
      sig = sigtimedwait(waited, &info, &left);
    } else {
      sig = sigwaitinfo(waited, &info);
    }
    if (sig < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      perror("tree_reaper: sigwaitinfo");
      break;
    }
    if (sig == SIGCHLD) {
      int st;
      pid_t pid;
      while ((pid = waitpid(-1, &st, WNOHANG)) > 0)
        if (pid == script) {
          status = st;
          ended = true;
        }
    } else if (!asked) {
      // The run is being ended: the script may still clean up.
      kill(script, SIGTERM);
      clock_gettime(CLOCK_MONOTONIC, &deadline);
      deadline.tv_sec += kGraceSeconds;
      asked = true;
      status = W_EXITCODE(0, SIGTERM);
    }
  }
  if (!kill_every_child()) _exit(1);
  exit_as(status);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: tree_reaper COMMAND [ARGUMENT...]\n");
    return 2;
  }
  sigset_t waited, mask;
  sigemptyset(&waited);
  for (int sig : kWaited) sigaddset(&waited, sig);
  sigprocmask(SIG_BLOCK, &waited, &mask);
  const pid_t self = getpid();
  pid_t keeper = fork();
  if (keeper < 0) {
    perror("tree_reaper: fork");
    return 1;
  }
  if (keeper == 0) keep(self, argv + 1, &waited, &mask);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  int status;
  while (waitpid(keeper, &status, 0) < 0)
    if (errno != EINTR) {
      perror("tree_reaper: waitpid");
      return 1;
    }
  exit_as(status);
}
