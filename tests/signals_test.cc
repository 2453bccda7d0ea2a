// These tests hold the prompt's signal owner to its job in this process:
// a stop for terminal access counts as deliverable only when the caller
// neither blocked nor ignored it, and everything taken is handed back.
#include "signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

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

}  // namespace
