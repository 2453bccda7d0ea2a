// These tests hold the prompt's signal owner to its job in this process:
// a stop for terminal access counts as deliverable only when the caller
// neither blocked nor ignored it, and everything taken is handed back.
#include "signals.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <vector>

#include "child_process.h"

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace {

// This sets a signal's disposition and mask as a caller may, and puts
// back what it found when it goes.
class caller_state {
 public:
  caller_state(int sig, bool blocked, bool ignored) : sig_(sig) {
    struct sigaction sa = {};
    sa.sa_handler = ignored ? SIG_IGN : SIG_DFL;
    sigemptyset(&sa.sa_mask);
    ok_ = sigaction(sig, &sa, &action_) == 0;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ok_ = sigprocmask(blocked ? SIG_BLOCK : SIG_UNBLOCK, &set, &mask_) == 0 &&
          ok_;
  }
  ~caller_state() {
    sigprocmask(SIG_SETMASK, &mask_, nullptr);
    sigaction(sig_, &action_, nullptr);
  }
  caller_state(const caller_state &) = delete;
  caller_state &operator=(const caller_state &) = delete;
  bool ok() const { return ok_; }

 private:
  int sig_;
  struct sigaction action_ = {};
  sigset_t mask_;
  bool ok_ = false;
};

// The kernel refuses a background act on the terminal with SIGTTOU or
// SIGTTIN only when the signal can reach the process: the prompt must
// then check for itself that it is in front wherever the caller blocked
// or ignored the signal.
TEST(Signals, AStopForTheTerminalIsDeliverableOnlyWhereTheCallerLetsItIn) {
  const struct {
    const char *name;
    int sig;
    bool blocked, ignored, deliverable;
  } cases[] = {
      {"SIGTTOU at its default is deliverable", SIGTTOU, false, false, true},
      {"SIGTTOU blocked by the caller is not", SIGTTOU, true, false, false},
      {"SIGTTOU ignored by the caller is not", SIGTTOU, false, true, false},
      {"SIGTTOU blocked and ignored is not", SIGTTOU, true, true, false},
      {"SIGTTIN at its default is deliverable", SIGTTIN, false, false, true},
      {"SIGTTIN blocked by the caller is not", SIGTTIN, true, false, false},
      {"SIGTTIN ignored by the caller is not", SIGTTIN, false, true, false},
  };
  for (const auto &c : cases) {
    caller_state state(c.sig, c.blocked, c.ignored);
    ASSERT_TRUE(state.ok()) << c.name;
    found_signals f;
    catch_signals(&f);
    const bool got = deliverable(&f, c.sig) != 0;
    release_signals(&f);
    EXPECT_EQ(got, c.deliverable) << c.name;
    sigset_t now;
    ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &now), 0);
    EXPECT_EQ(sigismember(&now, c.sig) == 1, c.blocked)
        << c.name << ": the caller's mask was not put back";
  }
}

// A resume noted at one prompt is not carried into the next, and the
// handler for it and the parent's death signal are the caller's again
// once the prompt is left.
TEST(Signals, EachPromptStartsWithNoResumeNotedAndHandsSigcontBack) {
  caller_state state(SIGCONT, false, false);
  ASSERT_TRUE(state.ok());
  found_signals f;
  catch_signals(&f);
  EXPECT_EQ(continued_since(), 0) << "a resume was noted before any came";
  open_mask(&f);
  ASSERT_EQ(kill(getpid(), SIGCONT), 0);
  close_mask(&f);
  EXPECT_NE(continued_since(), 0) << "SIGCONT was not caught";
  release_signals(&f);
  catch_signals(&f);
  EXPECT_EQ(continued_since(), 0) << "the last prompt's resume was kept";
  release_signals(&f);
  struct sigaction now = {};
  ASSERT_EQ(sigaction(SIGCONT, nullptr, &now), 0);
  EXPECT_EQ(now.sa_handler, SIG_DFL) << "SIGCONT's handler was not put back";
}

#ifdef __linux__
// The parent's death wakes the prompt with SIGCONT while it is up; the
// signal the caller asked for at that death is put back after.
TEST(Signals, TheParentsDeathSignalIsSigcontOnlyWhileThePromptIsUp) {
  int found = 0;
  ASSERT_EQ(prctl(PR_GET_PDEATHSIG, &found, 0, 0, 0), 0);
  ASSERT_EQ(prctl(PR_SET_PDEATHSIG, SIGWINCH, 0, 0, 0), 0);
  found_signals f;
  catch_signals(&f);
  int during = 0, after = 0;
  prctl(PR_GET_PDEATHSIG, &during, 0, 0, 0);
  release_signals(&f);
  prctl(PR_GET_PDEATHSIG, &after, 0, 0, 0);
  prctl(PR_SET_PDEATHSIG, found, 0, 0, 0);
  EXPECT_EQ(during, SIGCONT);
  EXPECT_EQ(after, SIGWINCH);
}
#endif

// This runs body in a child of its own process group, so that a stop is
// carried out and its parent here can continue it, and gives how the
// child ended: each stop seen is continued and counted.
struct ended {
  int stops = 0, stop_signal = 0, status = -1, signal = 0;
};
ended run_in_child(const std::function<int(void)> &body) {
  ended e;
  child c;
  c.set(fork());
  if (c.pid() == 0) {
    setpgid(0, 0);
    const struct rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    _exit(body());
  }
  if (c.pid() < 0) return e;
  int wstatus = 0;
  for (;;) {
    pid_t got = waitpid(c.pid(), &wstatus, WUNTRACED);
    if (got < 0 && errno == EINTR) continue;
    if (got != c.pid() || !WIFSTOPPED(wstatus)) break;
    if (e.stops++ == 0) e.stop_signal = WSTOPSIG(wstatus);
    kill(c.pid(), SIGCONT);
  }
  c.set(-1);
  if (WIFEXITED(wstatus)) e.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) e.signal = WTERMSIG(wstatus);
  return e;
}

// A signal raised by a faulting instruction would come again as soon as
// its handler returned: the first is noted, and the next meets the
// default and ends the process, where any other signal is noted each
// time.
TEST(Signals, AFaultIsNotedOnceAndEndsTheProcessTheNextTime) {
  const struct {
    const char *name;
    int sig;
    bool fault;
  } cases[] = {
      {"SIGSEGV", SIGSEGV, true},  {"SIGBUS", SIGBUS, true},
      {"SIGFPE", SIGFPE, true},    {"SIGILL", SIGILL, true},
      {"SIGTRAP", SIGTRAP, true},  {"SIGSYS", SIGSYS, true},
      {"SIGTERM", SIGTERM, false}, {"SIGINT", SIGINT, false},
      {"SIGABRT", SIGABRT, false},
  };
  for (const auto &c : cases) {
    ended e = run_in_child([&c] {
      found_signals f;
      catch_signals(&f);
      open_mask(&f);
      kill(getpid(), c.sig);
      const int first = signal_noted();
      kill(getpid(), c.sig);
      close_mask(&f);
      return first ? 0 : 3;
    });
    EXPECT_EQ(e.signal, c.fault ? c.sig : 0) << c.name;
    EXPECT_EQ(e.status, c.fault ? -1 : 0) << c.name;
  }
}

// Each noted signal is sent again once the dispositions are the caller's:
// two stop signals stop the process once, as they would have, and one
// that ends it ends it after the stop.
TEST(Signals, NotedSignalsAreSentAgainAndStopOnce) {
  const struct {
    const char *name;
    std::vector<int> noted;
    int stops, stop_signal, signal, status;
  } cases[] = {
      {"nothing noted sends nothing", {}, 0, 0, 0, 10},
      {"SIGTSTP and SIGTTIN stop it once",
       {SIGTSTP, SIGTTIN},
       1,
       SIGTSTP,
       0,
       11},
      {"SIGTTIN and SIGTTOU stop it once",
       {SIGTTOU, SIGTTIN},
       1,
       SIGTTIN,
       0,
       11},
      {"SIGTTOU alone stops it", {SIGTTOU}, 1, SIGTTOU, 0, 11},
      {"SIGTERM with a stop ends it first, as the kernel would",
       {SIGTSTP, SIGTERM},
       0,
       0,
       SIGTERM,
       -1},
      {"a stop, and once continued SIGVTALRM ends it",
       {SIGVTALRM, SIGTSTP},
       1,
       SIGTSTP,
       SIGVTALRM,
       -1},
      {"SIGHUP ends it", {SIGHUP}, 0, 0, SIGHUP, -1},
  };
  for (const auto &c : cases) {
    ended e = run_in_child([&c] {
      found_signals f;
      catch_signals(&f);
      open_mask(&f);
      for (int sig : c.noted) kill(getpid(), sig);
      close_mask(&f);
      release_signals(&f);
      return 10 + (send_noted_signals() != 0);
    });
    EXPECT_EQ(e.stops, c.stops) << c.name;
    EXPECT_EQ(e.stop_signal, c.stop_signal) << c.name;
    EXPECT_EQ(e.signal, c.signal) << c.name;
    EXPECT_EQ(e.status, c.status) << c.name;
  }
}

volatile sig_atomic_t usr1_seen;
void see_usr1(int) { usr1_seen = 1; }

// A wait ends when the descriptor is ready or a signal is noted, and is
// an error only when the call fails otherwise: here because the process
// may hold no descriptor at all.
TEST(Signals, AWaitEndsForReadinessOrASignalAndFailsOnlyOtherwise) {
  const struct {
    const char *name;
    bool ready, signalled, no_descriptors;
    int got;
  } cases[] = {
      {"a descriptor ready ends it", true, false, false, 0},
      {"a signal ends it", false, true, false, 0},
      {"a call refused is an error", true, false, true, -1},
  };
  for (const auto &c : cases) {
    int p[2];
    ASSERT_EQ(pipe2(p, O_CLOEXEC), 0);
    unique_fd r(p[0]), w(p[1]);
    if (c.ready) {
      ASSERT_EQ(write(p[1], "x", 1), 1);
    }
    struct sigaction sa = {}, found = {};
    sa.sa_handler = see_usr1;
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &found), 0);
    usr1_seen = 0;
    struct rlimit files = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
    struct rlimit none = files;
    none.rlim_cur = 0;
    found_signals f;
    catch_signals(&f);
    if (c.signalled) kill(getpid(), SIGUSR1);
    int fd = p[0];
#ifdef TRELLMOX_NO_PPOLL
    // The fallback's pselect() takes no count of descriptors to refuse,
    // but cannot name one beyond its sets.
    if (c.no_descriptors) fd = FD_SETSIZE;
    (void)none;
#else
    if (c.no_descriptors) setrlimit(RLIMIT_NOFILE, &none);
#endif
    const int got = wait_for(fd, POLLIN, &f);
    setrlimit(RLIMIT_NOFILE, &files);
    const bool noted = signal_noted() != 0;
    release_signals(&f);
    send_noted_signals();
    sigaction(SIGUSR1, &found, nullptr);
    EXPECT_EQ(got, c.got) << c.name;
    EXPECT_EQ(noted, c.signalled) << c.name;
    EXPECT_EQ(usr1_seen != 0, c.signalled) << c.name;
  }
}

}  // namespace
