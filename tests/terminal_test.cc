// These tests hold the terminal's owner to its job where the kernel
// decides: a process of a job on a pseudo-terminal of its own, in front,
// in the background, or in a group that nobody can bring back, waits,
// quiets the terminal or is refused; and a process whose parent died
// tells whether anyone is left to bring its group back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

#include "child_process.h"
#include "libc.h"
#include "signals.h"
#include "terminal.h"

namespace {

// Where the acting process stands on its terminal.
enum class stand {
  in_front,    // Its group is the terminal's foreground group.
  background,  // Its group is another, under a parent of the session.
  orphaned,    // Its group's members have no parent in the session.
};

// The caller's disposition of one signal, as the process inherits it.
enum class caller { leaves, ignores, blocks };

// This is what the act gave, what it said on standard error, whether a
// signal was noted, and whether the terminal still echoes after it.
struct acted {
  std::string said, why_not;
  int got = 0;
  bool noted = false, echoes = true;
};

// This waits, for ten seconds at most, until the parent the process had
// has ended and the process has been handed to another.
bool parent_ended(pid_t parent) {
  sigset_t death;
  sigemptyset(&death);
  sigaddset(&death, SIGUSR1);
  if (getppid() != parent) return true;
  const timespec limit = {10, 0};
  return sigtimedwait(&death, nullptr, &limit) == SIGUSR1 &&
         getppid() != parent;
}

// This writes all of text, and is safe between fork and exit.
void put(int fd, const std::string &text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

// This reads what the acting process gives back until it ends, waiting
// ten seconds at most for each piece.
void collect(int result, int said, acted *a) {
  std::string out;
  for (pollfd p = {result, POLLIN, 0}; poll(&p, 1, 10000) == 1;)
    if (!drain(result, &out)) break;
  for (pollfd p = {said, POLLIN, 0}; poll(&p, 1, 10000) == 1;)
    if (!drain(said, &a->said)) break;
  int noted = 0;
  if (sscanf(out.c_str(), "%d %d", &a->got, &noted) != 2)
    a->why_not = "the act gave no result: \"" + out + "\"";
  a->noted = noted != 0;
}

// This runs act in a process of a session that leads a fresh
// pseudo-terminal, standing where asked, with sig treated by its caller as
// asked. The act is given the terminal's master, its keyboard. Its
// standard error is kept, and it gives back its result.
acted act_on_terminal(stand where, int sig, caller treats,
                      const std::function<int(int)> &act) {
  acted a;
  int master = -1, slave = -1, result[2], said[2], hold[2];
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) < 0) {
    a.why_not = failure("openpty");
    return a;
  }
  unique_fd m(master), s(slave);
  if (pipe2(result, O_CLOEXEC) < 0 || pipe2(said, O_CLOEXEC) < 0 ||
      pipe2(hold, O_CLOEXEC) < 0) {
    a.why_not = failure("pipe2");
    return a;
  }
  unique_fd result_r(result[0]), result_w(result[1]), said_r(said[0]),
      said_w(said[1]), hold_r(hold[0]), hold_w(hold[1]);
  child leader;
  leader.set(fork());
  if (leader.pid() < 0) {
    a.why_not = failure("fork");
    return a;
  }
  if (leader.pid() == 0) {
    // The leader holds the terminal in front for its own group, and lives
    // until the test lets go of the hold, so that the terminal stays its
    // session's while the act runs.
    hold_w.reset();
    if (setsid() < 0 || ioctl(slave, TIOCSCTTY, 0) < 0) _exit(2);
    pid_t between = fork();
    if (between == 0) {
      if (where != stand::in_front) setpgid(0, 0);
      const pid_t parent = getpid();
      sigset_t death;
      sigemptyset(&death);
      sigaddset(&death, SIGUSR1);
      sigprocmask(SIG_BLOCK, &death, nullptr);
      pid_t actor = where == stand::orphaned ? fork() : 0;
      if (actor > 0) _exit(0);  // Its death orphans the group.
      if (actor < 0) _exit(2);
      if (where == stand::orphaned) {
        prctl(PR_SET_PDEATHSIG, SIGUSR1);
        if (!parent_ended(parent)) _exit(2);
      }
      // The death's signal may still be pending: ignoring it drops it.
      struct sigaction sa = {};
      sa.sa_handler = SIG_IGN;
      sigaction(SIGUSR1, &sa, nullptr);
      sa.sa_handler = SIG_DFL;
      sigaction(SIGUSR1, &sa, nullptr);
      sigprocmask(SIG_UNBLOCK, &death, nullptr);
      sa.sa_handler = treats == caller::ignores ? SIG_IGN : SIG_DFL;
      sigaction(sig, &sa, nullptr);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, sig);
      sigprocmask(treats == caller::blocks ? SIG_BLOCK : SIG_UNBLOCK, &one,
                  nullptr);
      if (dup2(slave, 0) < 0 || dup2(said[1], 2) < 0) _exit(2);
      const int got = act(master);
      put(result[1],
          std::to_string(got) + " " + std::to_string(signal_noted()) + "\n");
      _exit(0);
    }
    result_w.reset();
    said_w.reset();
    char c;
    while (read(hold[0], &c, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  }
  result_w.reset();
  said_w.reset();
  hold_r.reset();
  collect(result[0], said[0], &a);
  a.echoes = echo_is_on(slave);
  return a;
}

// A call that may wait opens the mask only while it waits: this gives
// the call's result, or kMaskLeftOpen when a signal is still deliverable
// after it.
const int kMaskLeftOpen = 99;
int with_mask_closed(int got) {
  sigset_t now;
  sigprocmask(SIG_SETMASK, nullptr, &now);
  for (int sig : {SIGTERM, SIGINT, SIGTTIN, SIGTTOU, SIGCONT})
    if (sigismember(&now, sig) != 1) return kMaskLeftOpen;
  return got;
}

// A wait for the front returns at once to a group in front; from the
// background the kernel stops it for terminal input, which the prompt
// notes and carries out later; where the kernel can only refuse the read,
// the prompt says so and ends.
TEST(TerminalJobs, AWaitForTheFrontEndsAsTheKernelTreatsTheRead) {
  const std::string refused = "read(): " + libc_strerror(EIO) + "\n";
  const struct {
    const char *name;
    stand where;
    caller ttin;
    int got;
    bool noted;
    std::string said;
  } cases[] = {
      {"in front it returns at once", stand::in_front, caller::leaves, 0, false,
       ""},
      {"in front with SIGTTIN ignored it returns at once", stand::in_front,
       caller::ignores, 0, false, ""},
      {"in the background SIGTTIN comes and is noted", stand::background,
       caller::leaves, 0, true, ""},
      {"in the background with SIGTTIN ignored the read is refused",
       stand::background, caller::ignores, -1, false, refused},
      {"in the background with SIGTTIN blocked the read is refused",
       stand::background, caller::blocks, -1, false, refused},
      {"an orphaned group's read is refused", stand::orphaned, caller::leaves,
       -1, false, refused},
  };
  for (const auto &c : cases) {
    acted a = act_on_terminal(c.where, SIGTTIN, c.ttin, [](int) {
      found_signals sigs;
      catch_signals(&sigs);
      const int got = with_mask_closed(wait_in_front(&sigs));
      release_signals(&sigs);
      return got;
    });
    ASSERT_EQ(a.why_not, "") << c.name;
    EXPECT_EQ(a.got, c.got) << c.name;
    EXPECT_EQ(a.noted, c.noted) << c.name;
    EXPECT_EQ(a.said, c.said) << c.name;
  }
}

// Echo goes off only in front. From the background the kernel refuses
// the change with SIGTTOU, which is noted; where the caller keeps SIGTTOU
// from coming the prompt waits its turn without a change; and a group
// that nobody can bring back is refused, which the prompt reports apart
// from a terminal that cannot be quieted at all.
TEST(TerminalJobs, EchoGoesOffOnlyInFront) {
  const std::string refused = "tcsetattr(): " + libc_strerror(EIO) + "\n";
  const struct {
    const char *name;
    stand where;
    caller ttou;
    int got;
    bool noted, echoes;
    std::string said;
    bool signal_before = false;  // A signal comes as the call opens the mask.
  } cases[] = {
      {"in front echo goes off", stand::in_front, caller::leaves, QUIET, false,
       false, ""},
      {"in front with SIGTTOU ignored echo goes off", stand::in_front,
       caller::ignores, QUIET, false, false, ""},
      {"in the background SIGTTOU comes and is noted, echo stays on",
       stand::background, caller::leaves, QUIET, true, true, ""},
      {"in the background with SIGTTOU ignored it waits its turn",
       stand::background, caller::ignores, QUIET_LATER, false, true, ""},
      {"in the background with SIGTTOU blocked it waits its turn",
       stand::background, caller::blocks, QUIET_LATER, false, true, ""},
      {"an orphaned group is refused", stand::orphaned, caller::leaves,
       QUIET_REFUSED, false, true, refused},
      {"an orphaned group is refused even with a signal come meanwhile",
       stand::orphaned, caller::leaves, QUIET_REFUSED, true, true, refused,
       true},
  };
  for (const auto &c : cases) {
    const bool signal_before = c.signal_before;
    acted a = act_on_terminal(c.where, SIGTTOU, c.ttou, [signal_before](int) {
      found_signals sigs;
      catch_signals(&sigs);
      if (signal_before) kill(getpid(), SIGTERM);
      found_terminal t{};
      const int got = with_mask_closed(echo_off(&t, &sigs, 0));
      release_signals(&sigs);
      return got;
    });
    ASSERT_EQ(a.why_not, "") << c.name;
    EXPECT_EQ(a.got, c.got) << c.name;
    EXPECT_EQ(a.noted, c.noted) << c.name;
    EXPECT_EQ(a.echoes, c.echoes) << c.name;
    EXPECT_EQ(a.said, c.said) << c.name;
  }
}

// A terminal that has hung up holds none of the client's settings, and
// leaving it neither tries to put them back nor says anything of it. The
// hang-up's SIGHUP is ignored here, so that it cannot end the process
// before it tells what it saw.
TEST(TerminalJobs, AHungUpTerminalIsNotQuietAndLeavingItSaysNothing) {
  const int kCannotHangUp = 77;
  acted a = act_on_terminal(stand::in_front, SIGHUP, caller::ignores, [&](int) {
    found_signals sigs;
    catch_signals(&sigs);
    found_terminal t{};
    if (echo_off(&t, &sigs, 0) != QUIET) return -1;
    if (ioctl(STDIN_FILENO, TIOCVHANGUP) < 0) return kCannotHangUp;
    const int quiet = still_quiet(&t);
    put_back(&t, 0, &sigs);
    release_signals(&sigs);
    return quiet * 10 + t.changed;
  });
  ASSERT_EQ(a.why_not, "");
  if (a.got == kCannotHangUp)
    GTEST_SKIP() << "hanging up a terminal needs CAP_SYS_ADMIN";
  EXPECT_EQ(a.got, 0) << "still quiet times ten, plus still changed";
  EXPECT_EQ(a.said, "");
}

// This counts what waits to be read on standard input, or gives -1.
int waiting() {
  int n = -1;
  return ioctl(STDIN_FILENO, FIONREAD, &n) == 0 ? n : -1;
}

// Leaving for good puts the terminal back from anywhere, but drops what
// waits to be read only in front: once another group holds the terminal,
// its queue is that group's. From the background the kernel refuses the
// discard with SIGTTOU where it can, and the prompt makes none where the
// caller keeps SIGTTOU away.
TEST(TerminalJobs, LeavingDiscardsOnlyInFrontAndPutsBackAnywhere) {
  const struct {
    const char *name;
    bool sent_back;  // Another group takes the terminal before the leaving.
    caller ttou;
    int left;
    bool noted;
  } cases[] = {
      {"in front what waits goes", false, caller::leaves, 0, false},
      {"in the background SIGTTOU comes and what waits stays", true,
       caller::leaves, 5, true},
      {"in the background with SIGTTOU ignored what waits stays", true,
       caller::ignores, 5, false},
      {"in the background with SIGTTOU blocked what waits stays", true,
       caller::blocks, 5, false},
  };
  for (const auto &c : cases) {
    const bool sent_back = c.sent_back;
    acted a = act_on_terminal(
        stand::background, SIGTTOU, c.ttou, [sent_back](int keyboard) {
          // The job is brought to the front as a shell's fg would.
          sigset_t ttou, found;
          sigemptyset(&ttou);
          sigaddset(&ttou, SIGTTOU);
          sigprocmask(SIG_BLOCK, &ttou, &found);
          const int front = tcsetpgrp(STDIN_FILENO, getpgrp());
          sigprocmask(SIG_SETMASK, &found, nullptr);
          if (front < 0) return -2;
          found_signals sigs;
          catch_signals(&sigs);
          found_terminal t{};
          if (echo_off(&t, &sigs, 0) != QUIET ||
              write(keyboard, "ls -l", 5) != 5)
            return -3;
          pollfd typed = {STDIN_FILENO, POLLIN, 0};
          if (poll(&typed, 1, 10000) != 1) return -4;
          if (sent_back && tcsetpgrp(STDIN_FILENO, getsid(0)) < 0) return -5;
          put_back(&t, 1, &sigs);
          release_signals(&sigs);
          return waiting();
        });
    ASSERT_EQ(a.why_not, "") << c.name;
    EXPECT_EQ(a.got, c.left) << c.name;
    EXPECT_EQ(a.noted, c.noted) << c.name;
    EXPECT_TRUE(a.echoes) << c.name << ": the terminal was not put back";
    EXPECT_EQ(a.said, "") << c.name;
  }
}

// Who is around when the prompt's process looks after its parent's death:
// the session's leader (a shell) forks the parent, which may lead a group
// of its own (a job) or sit in another's, and the parent forks the process
// that looks.
enum class group_of_parent {
  its_own,   // The parent leads the group, as a job's first process.
  a_leader,  // A sibling leads it, as a pipeline's first command.
  the_shells,
};
enum class ends {
  nobody,
  the_parent,
  the_group_leader,    // The parent, its child, ends with it.
  the_session_leader,  // The parent, its child, ends with it.
  // The shell reaps the job's leader, a child of its own beside the
  // parent, and then ends the parent.
  the_group_leader_reaped,
};

// This builds the processes of a session as asked, ends the one asked,
// and has the parent's child call left_behind() once its parent is gone
// (or at once when nobody ends), with parent unknown when asked.
acted look_after_parent(group_of_parent group, ends first, bool unknown) {
  acted a;
  int result[2], said[2], hold[2], go[2], ready[2];
  if (pipe2(result, O_CLOEXEC) < 0 || pipe2(said, O_CLOEXEC) < 0 ||
      pipe2(hold, O_CLOEXEC) < 0 || pipe2(go, O_CLOEXEC) < 0 ||
      pipe2(ready, O_CLOEXEC) < 0) {
    a.why_not = failure("pipe2");
    return a;
  }
  unique_fd result_r(result[0]), result_w(result[1]), said_r(said[0]),
      said_w(said[1]), hold_r(hold[0]), hold_w(hold[1]), go_r(go[0]),
      go_w(go[1]), ready_r(ready[0]), ready_w(ready[1]);
  // Each process waits on the go pipe if its end is the first, else on the
  // hold, and a process other than the session's leader ends with its
  // parent. The ready pipe ends once the process that looks has closed it
  // and every other has reached its wait.
  auto wait_for_end = [&](bool is_first) {
    char c;
    close(result[1]);
    close(said[1]);
    close(ready[1]);
    while (read(is_first ? go[0] : hold[0], &c, 1) < 0 && errno == EINTR) {
    }
    _exit(0);
  };
  auto ends_with_parent = [](pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(0);
  };
  child session;
  session.set(fork());
  if (session.pid() < 0) {
    a.why_not = failure("fork");
    return a;
  }
  if (session.pid() == 0) {
    close(hold[1]);
    close(go[1]);
    if (setsid() < 0) _exit(2);
    // With a leader of the job apart, the parent is the leader's child.
    const pid_t shell = getpid();
    if (first == ends::the_group_leader_reaped) {
      const pid_t leader = fork();
      if (leader == 0) {
        ends_with_parent(shell);
        setpgid(0, 0);
        wait_for_end(false);
      }
      if (leader < 0 || setpgid(leader, leader) < 0) _exit(2);
      const pid_t parent = fork();
      if (parent > 0) {
        close(result[1]);
        close(said[1]);
        close(ready[1]);
        char c;
        while (read(go[0], &c, 1) < 0 && errno == EINTR) {
        }
        kill(leader, SIGKILL);
        while (waitpid(leader, nullptr, 0) < 0 && errno == EINTR) {
        }
        kill(parent, SIGKILL);
        wait_for_end(false);
      }
      if (parent < 0 || setpgid(0, leader) < 0) _exit(2);
    } else if (group == group_of_parent::a_leader) {
      pid_t leader = fork();
      if (leader < 0) _exit(2);
      if (leader > 0) wait_for_end(first == ends::the_session_leader);
      ends_with_parent(shell);
      setpgid(0, 0);
    }
    if (first != ends::the_group_leader_reaped) {
      const pid_t above = getpid();
      pid_t parent = fork();
      if (parent < 0) _exit(2);
      if (parent > 0)
        wait_for_end(first == (group == group_of_parent::a_leader
                                   ? ends::the_group_leader
                                   : ends::the_session_leader));
      ends_with_parent(above);
    }
    if (group == group_of_parent::its_own) setpgid(0, 0);
    const pid_t me = getpid();
    sigset_t death;
    sigemptyset(&death);
    sigaddset(&death, SIGUSR1);
    sigprocmask(SIG_BLOCK, &death, nullptr);
    pid_t looker = fork();
    if (looker < 0) _exit(2);
    if (looker > 0) wait_for_end(first == ends::the_parent);
    prctl(PR_SET_PDEATHSIG, SIGUSR1);
    close(ready[1]);
    if (first != ends::nobody && !parent_ended(me)) _exit(2);
    if (dup2(said[1], 2) < 0) _exit(2);
    const int got = left_behind(unknown ? -1 : me);
    put(result[1], std::to_string(got) + " 0\n");
    _exit(0);
  }
  result_w.reset();
  said_w.reset();
  hold_r.reset();
  go_r.reset();
  ready_w.reset();
  // The first end comes once the process that looks is there to see it.
  char c;
  pollfd p = {ready[0], POLLIN, 0};
  if (poll(&p, 1, 10000) != 1 || read(ready[0], &c, 1) != 0) {
    a.why_not = "the processes of the session were not all made";
    return a;
  }
  go_w.reset();
  collect(result[0], said[0], &a);
  return a;
}

// A parent's death leaves the group with nobody to bring it back when
// the group's leader is gone too (the parent itself, or one that has
// ended and waits only to be reaped) and the session's shell, still
// there, is in a group of its own: the prompt then says its read is
// refused. In every other case it reads on and says nothing.
TEST(LeftBehind, OnlyAGroupWithoutLeaderUnderALiveShellIsLeftBehind) {
  if (access("/proc/self/stat", R_OK) != 0)
    GTEST_SKIP() << "no /proc here, where the processes are read";
  const std::string refused = "read(): " + libc_strerror(EIO) + "\n";
  const struct {
    const char *name;
    group_of_parent group;
    ends first;
    bool unknown;
    bool left;
  } cases[] = {
      {"the parent that led the job died", group_of_parent::its_own,
       ends::the_parent, false, true},
      {"the job's leader and then the parent died", group_of_parent::a_leader,
       ends::the_group_leader, false, true},
      {"the job's leader died and was reaped, then the parent died",
       group_of_parent::a_leader, ends::the_group_leader_reaped, false, true},
      {"the parent died but the job's leader lives", group_of_parent::a_leader,
       ends::the_parent, false, false},
      {"the parent in the shell's own group died", group_of_parent::the_shells,
       ends::the_parent, false, false},
      {"the shell and then the parent died", group_of_parent::its_own,
       ends::the_session_leader, false, false},
      {"the parent lives", group_of_parent::its_own, ends::nobody, false,
       false},
      {"no parent was known at the start", group_of_parent::its_own,
       ends::the_parent, true, false},
  };
  for (const auto &c : cases) {
    acted a = look_after_parent(c.group, c.first, c.unknown);
    ASSERT_EQ(a.why_not, "") << c.name;
    EXPECT_EQ(a.got != 0, c.left) << c.name;
    EXPECT_EQ(a.said, c.left ? refused : "") << c.name;
  }
}

// The parent is read from the process's own line in /proc, past the
// command's name, whatever that name holds.
TEST(LeftBehind, TheParentIsReadPastAnyCommandName) {
  if (access("/proc/self/stat", R_OK) != 0)
    GTEST_SKIP() << "no /proc here, where the parent is read";
  char found[17] = {};
  ASSERT_EQ(prctl(PR_GET_NAME, found), 0);
  for (const char *name : {"unit_tests", "a) Z 1 2 3", "(", ") 0 0 0 ("}) {
    ASSERT_EQ(prctl(PR_SET_NAME, name), 0);
    const pid_t got = parent_now();
    prctl(PR_SET_NAME, found);
    EXPECT_EQ(got, getppid()) << "named \"" << name << "\"";
  }
}

}  // namespace
