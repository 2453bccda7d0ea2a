// The password prompt in every terminal arrangement a caller can make,
// against every way out of it: what the terminal is left as, how the
// client ends, how often it stopped, and that nothing reached the server.
// Then what the prompt keeps from core dumps and memory, and a terminal
// left non-blocking. The real client on a pseudo-terminal.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "proc.h"
#include "run.h"
#include "server.h"
#include "wire.h"

namespace {

// Typed before a way out is taken: never to be echoed.
const std::string kPartTyped = kPassword.substr(0, 3);

struct terminal_case {
  const char *name = "";
  arrangement where = arrangement::foreground;
  bool keys_signal = false;   // Ctrl-C and Ctrl-\ typed are signals to it
  bool stops_first = false;   // a background job: it stops before it reads
  bool prompt_first = false;  // SIGTTOU ignored: it shows the prompt, then stops
  bool nonblocking = false;   // the terminal left non-blocking
};

const terminal_case kTerminals[] = {
    {.name = "foreground", .where = arrangement::foreground,
     .keys_signal = true},
    {.name = "not_controlling", .where = arrangement::not_controlling},
    {.name = "nonblocking_foreground", .where = arrangement::foreground,
     .keys_signal = true, .nonblocking = true},
    {.name = "background", .where = arrangement::background,
     .keys_signal = true, .stops_first = true},
    {.name = "background_ttou_ignored",
     .where = arrangement::background_ttou_ignored, .keys_signal = true,
     .stops_first = true, .prompt_first = true},
};

struct way_out {
  std::string name = "";
  std::string keys = "";   // typed at the prompt
  int signal = 0;          // sent at the prompt, after keys
  bool closed_stdout = false;
  bool noflsh = false;     // the terminal keeps its queue at a signal key
  int stops = 0;           // stopped (SIGTSTP sent) and resumed this
  bool then_password = false;  // often, then Ctrl-C, or the password
  int dies_by = 0;         // the signal that ends the client, or
  int status = -1;         // its exit status
  std::string err = "";
};

// Every signal that a program may catch and whose default ends it, as
// another process would send it; the C library keeps the two below
// SIGRTMIN for itself.
std::vector<int> fatal_signals() {
  std::vector<int> sigs = {SIGHUP,  SIGINT,    SIGQUIT,   SIGILL,  SIGTRAP,
                           SIGABRT, SIGBUS,    SIGFPE,    SIGUSR1, SIGSEGV,
                           SIGUSR2, SIGPIPE,   SIGALRM,   SIGTERM, SIGSTKFLT,
                           SIGXCPU, SIGXFSZ,   SIGVTALRM, SIGPROF, SIGIO,
                           SIGPWR,  SIGSYS};
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) sigs.push_back(sig);
  return sigs;
}

std::string signal_name(int sig) {
  if (sig >= SIGRTMIN) return "sigrtmin_" + std::to_string(sig - SIGRTMIN);
  std::string name = "sig";
  for (const char *c = sigabbrev_np(sig); *c; c++)
    name += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
  return name;
}

// Valgrind keeps SIGRTMAX for itself, and takes the signals of a faulting
// instruction or a refused system call, and SIGSTKFLT, sent by another
// process as its own (SIGSYS makes it abort): the client may never see
// them.
bool wrapper_keeps(int sig) {
  return sig == SIGRTMAX || sig == SIGSTKFLT || sig == SIGSEGV ||
         sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP ||
         sig == SIGSYS;
}

// Part of the password is typed before every way out but end of input.
std::vector<way_out> ways_out() {
  std::vector<way_out> ways = {
      {.name = "ctrl_c", .keys = kPartTyped + "\x03", .dies_by = SIGINT},
      {.name = "ctrl_backslash", .keys = kPartTyped + "\x1c",
       .dies_by = SIGQUIT},
      {.name = "ctrl_c_noflsh", .keys = kPartTyped + "\x03", .noflsh = true,
       .dies_by = SIGINT},
      {.name = "closed_stdout", .closed_stdout = true, .dies_by = SIGPIPE},
      {.name = "end_of_input", .keys = "\x04", .status = 1,
       .err = "No password read; nothing was sent.\n"},
      {.name = "stop_twice", .keys = kPartTyped, .stops = 2,
       .dies_by = SIGINT},
      {.name = "stop_then_password", .keys = kPartTyped, .stops = 1,
       .then_password = true, .status = 0},
  };
  for (int sig : fatal_signals())
    ways.push_back({.name = signal_name(sig), .keys = kPartTyped,
                    .signal = sig, .dies_by = sig});
  return ways;
}

void PrintTo(const terminal_case &t, std::ostream *os) { *os << t.name; }
void PrintTo(const way_out &w, std::ostream *os) { *os << w.name; }

// What a cell does and what it must end as.
struct plan {
  std::vector<step> steps;
  int stops = 0, signal = 0, status = -1;
  std::string out, err, wire;
  std::string password = kPassword;  // the server's
};

step at(event when) {
  step s;
  s.when = when;
  return s;
}

step typing(event when, const std::string &keys) {
  step s = at(when);
  s.keys = keys;
  return s;
}

step sending(event when, int signal) {
  step s = at(when);
  s.signal = signal;
  return s;
}

step resuming() {
  step s = at(event::stopped);
  s.fg = true;
  return s;
}

// A background job stops first (before the prompt, or with SIGTTOU
// ignored once it is shown): a signal then ends it where it stands once
// continued, as `kill %1` does, and anything else needs it in the
// foreground first. A terminal that is not the controlling one turns no
// key into a signal: the password typed after the key is taken, after
// what the key left of the line (all of it under noflsh). A stop is sent
// from outside, so the terminal itself discards nothing; echo goes off
// again at each resume, so that is the prompt after one. Whatever way
// out, nothing typed is left to read.
plan plan_for(const terminal_case &t, const way_out &w) {
  plan p;
  p.signal = w.dies_by;
  p.status = w.status;
  p.err = w.err;
  bool shown = t.prompt_first;
  event prompt = event::prompt;
  if (t.prompt_first && w.closed_stdout) return p;  // the prompt meets it
  if (t.stops_first) {
    p.stops = 1;
    if (w.signal > 0) {
      p.steps = {sending(event::stopped, w.signal)};
      p.steps[0].bg = true;  // as a shell's kill of a stopped job
      p.out = shown ? kPrompt : "";
      return p;
    }
    p.steps = {resuming()};
    prompt = event::quiet;
  }
  if (w.closed_stdout) return p;
  p.out = kPrompt;
  if (!w.keys.empty() || w.signal > 0) {
    p.steps.push_back(typing(prompt, w.keys));
    p.steps.back().signal = w.signal;
    if (w.stops > 0) p.steps.back().signal = SIGTSTP;
  }
  if (!w.keys.empty() && w.dies_by > 0 && w.signal == 0 && w.stops == 0 &&
      !t.keys_signal) {
    if (w.noflsh) p.password = kPartTyped + kPassword;
    p.steps.push_back(typing(event::now, kPassword + "\n"));
    p.signal = 0;
    p.status = 0;
    p.out = granted_to();
    p.wire = logs_in(kUser, auth({.password = p.password}));
  }
  if (w.status > 0) p.out += "\n";
  for (int i = 0; i < w.stops; i++) {
    if (i > 0) p.steps.push_back(sending(prompt, SIGTSTP));
    p.steps.push_back(resuming());
    prompt = event::quiet;
    p.stops++;
  }
  if (w.then_password) {
    p.steps.push_back(typing(prompt, kPassword + "\n"));
    p.out = granted_to();
    p.wire = logs_in(kUser, auth());
  } else if (w.stops > 0) {
    p.steps.push_back(t.keys_signal ? typing(prompt, "\x03")
                                    : sending(prompt, SIGINT));
  }
  return p;
}

class TerminalWayOut
    : public ::testing::TestWithParam<std::tuple<terminal_case, way_out>> {};

// The terminal is left exactly as found, echo on while stopped, with
// nothing of what was typed left for the next reader; the client ends as
// the way out says (by the same signal, so a shell reports it), the
// prompt shows once on a pipe, and nothing but a whole password, typed
// after the last resume, is sent.
TEST_P(TerminalWayOut, LeavesTheTerminalAsFound) {
  const terminal_case &t = std::get<0>(GetParam());
  const way_out &w = std::get<1>(GetParam());
  const plan p = plan_for(t, w);
  if (under_wrapper() && p.stops > 0)
    GTEST_SKIP() << "the wrapper handles stops itself";
  if (under_wrapper() && wrapper_keeps(w.signal))
    GTEST_SKIP() << "the wrapper (valgrind) does not pass "
                 << signal_name(w.signal) << " from outside to the client";
  permit_server server({"-c", kChallenge, "-w", p.password});
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.where = t.where;
  run.stdout_broken = w.closed_stdout;
  run.stdin_nonblocking = t.nonblocking;
  run.steps = p.steps;
  // A sanitizer's runtime would catch these itself, and end otherwise.
  run.env = {"ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0"};
  if (w.noflsh)
    run.tty_mode = [](termios *tio) { tio->c_lflag |= NOFLSH; };
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), p.wire);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.steps_done, p.steps.size()) << "steps that came";
  EXPECT_EQ(r.signal, p.signal);
  EXPECT_EQ(r.status, p.status);
  EXPECT_EQ(r.stops, p.stops);
  EXPECT_TRUE(r.echo_while_stopped);
  EXPECT_TRUE(r.termios_kept);
  EXPECT_TRUE(r.echo_after);
  EXPECT_EQ(r.unread, "") << "typed, and left for the next reader";
  EXPECT_EQ(r.stdin_flags >= 0 && (r.stdin_flags & O_NONBLOCK) != 0,
            t.nonblocking);
  EXPECT_EQ(r.out, p.out);
  EXPECT_EQ(r.err, p.err);
  EXPECT_EQ(r.tty.find(kPartTyped), std::string::npos) << "typed, then echoed";
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, TerminalWayOut,
    ::testing::Combine(::testing::ValuesIn(kTerminals),
                       ::testing::ValuesIn(ways_out())),
    [](const ::testing::TestParamInfo<TerminalWayOut::ParamType> &p) {
      return std::string(std::get<0>(p.param).name) + "_" +
             std::get<1>(p.param).name;
    });

// What a job in the background finds in the terminal's queue is the
// foreground program's (the shell's type-ahead): however the job ends,
// the queue is left as it was.
TEST(Terminal, BackgroundJobLeavesTheQueueAlone) {
  if (under_wrapper()) GTEST_SKIP() << "the wrapper handles stops itself";
  const std::string ahead = "ls -l";
  for (arrangement where :
       {arrangement::background, arrangement::background_ttou_ignored}) {
    SCOPED_TRACE(where == arrangement::background ? "background"
                                                  : "SIGTTOU ignored");
    permit_server server({"-c", kChallenge});
    ASSERT_GT(server.port(), 0);
    client_run run = alice_at(server.port());
    run.where = where;
    run.typed_ahead = ahead;
    step kill_job = sending(event::stopped, SIGTERM);
    kill_job.bg = true;
    run.steps = {kill_job};
    client_result r = run_client(run);
    EXPECT_EQ(server.stop(), "");
    EXPECT_EQ(r.steps_done, 1u);
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_TRUE(r.termios_kept);
    EXPECT_EQ(r.unread, ahead);
  }
}

// Signals whose default is to do nothing (or to continue) while the
// password is typed: nothing typed is lost, the prompt is asked once (on
// a terminal it would show again), and the answer covers the whole
// password.
TEST(Terminal, SignalsThatDoNothingLeaveThePromptAlone) {
  const std::string rest = kPassword.substr(kPartTyped.size()) + "\n";
  for (arrangement where :
       {arrangement::foreground, arrangement::not_controlling}) {
    for (int sig : {SIGWINCH, SIGCHLD, SIGURG, SIGCONT}) {
      SCOPED_TRACE(signal_name(sig) + (where == arrangement::foreground
                                           ? " in the foreground"
                                           : " on no controlling terminal"));
      permit_server server({"-c", kChallenge});
      ASSERT_GT(server.port(), 0);
      client_run run = alice_at(server.port());
      run.where = where;
      run.stdout_is_stdin = true;
      step part = typing(event::prompt, kPartTyped);
      part.signal = sig;
      run.steps = {part, typing(event::now, rest)};
      client_result r = run_client(run);
      EXPECT_EQ(server.stop(), logs_in(kUser, auth()));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.steps_done, 2u);
      size_t shown = 0;
      for (size_t at = r.tty.find(kPrompt); at != std::string::npos;
           at = r.tty.find(kPrompt, at + 1))
        shown++;
      EXPECT_EQ(shown, 1u) << r.tty;
      EXPECT_EQ(r.unread, "");
      check_never_shown(r, kPassword);
    }
  }
}

// Only a line feed ends the password: the terminal's own end-of-line
// characters are bytes of it, and the line is read on to its end. On a
// terminal left in raw mode, Enter ends it, and what follows is left
// for the next reader.
TEST(Terminal, OnlyALineFeedEndsThePassword) {
  const cc_t inside = static_cast<cc_t>(kPassword[3]);
  const struct {
    const char *name;
    std::function<void(termios *)> mode;
    std::string typed, unread;
  } cases[] = {
      {"eol", [=](termios *tio) { tio->c_cc[VEOL] = inside; },
       kPassword + "\n", ""},
      {"eol2", [=](termios *tio) { tio->c_cc[VEOL2] = inside; },
       kPassword + "\n", ""},
      {"raw",
       [](termios *tio) {
         cfmakeraw(tio);
         tio->c_lflag |= ECHO;  // as a shell's line editor leaves it
       },
       kPassword + "\rnext", "next"},
  };
  for (arrangement where :
       {arrangement::foreground, arrangement::not_controlling}) {
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.name) +
                   (where == arrangement::foreground
                        ? " in the foreground"
                        : " on no controlling terminal"));
      permit_server server({"-c", kChallenge});
      ASSERT_GT(server.port(), 0);
      client_run run = alice_at(server.port());
      run.where = where;
      run.tty_mode = c.mode;
      run.typed = c.typed;
      client_result r = run_client(run);
      EXPECT_EQ(server.stop(), logs_in(kUser, auth()));
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(r.out, granted_to());
      EXPECT_EQ(r.unread, c.unread);
      EXPECT_TRUE(r.termios_kept);
      check_never_shown(r, kPassword);
    }
  }
}

// A job in the background that ignores SIGTTIN as well as SIGTTOU may
// switch echo off and show the prompt, but its read is refused: no
// password, the newline after the prompt, the terminal and its queue as
// found.
TEST(Terminal, BackgroundReadRefused) {
  permit_server server({"-c", kChallenge});
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.where = arrangement::background_ttou_ignored;
  run.ignored_signals = {SIGTTIN};
  run.typed_ahead = "ls -l";
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), "");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, kPromptLine);
  EXPECT_EQ(r.err, "No password read; nothing was sent.\n");
  EXPECT_TRUE(r.termios_kept);
  EXPECT_EQ(r.unread, "ls -l");
}

// The terminal refuses to change (it hung up, say): echo that cannot be
// switched off ends the run before anything is asked or sent; echo that
// cannot be switched back on is reported and the exchange goes on.
TEST(Terminal, EchoThatCannotBeSwitched) {
  const struct {
    const char *name;
    const char *failing;  // which call of tcsetattr() fails
    int status;
    std::string out, wire;
    bool echo_after;
  } cases[] = {
      {"off", "1", 3, "", "", true},
      {"back on", "2", 0, granted_to(), logs_in(kUser, auth()), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    permit_server server({"-c", kChallenge});
    ASSERT_GT(server.port(), 0);
    client_run run = alice_at(server.port());
    run.env = {"LD_PRELOAD=" FAILTCSETATTR_LIB,
               std::string("FAIL_TCSETATTR=") + c.failing,
               "ASAN_OPTIONS=verify_asan_link_order=0"};
    if (c.status == 0) run.typed = kPassword + "\n";
    client_result r = run_client(run);
    EXPECT_EQ(server.stop(), c.wire);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "tcsetattr(): Input/output error\n");
    EXPECT_EQ(r.echo_after, c.echo_after);
    EXPECT_EQ(r.tty.find(kPassword), std::string::npos);
  }
}

// A terminal left non-blocking (crashed programs leave it so) is waited
// on, and left non-blocking.
TEST(Terminal, NonBlockingInputTakesTheTypedPassword) {
  permit_server server({"-c", kChallenge});
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.stdin_nonblocking = true;
  run.typed = kPassword + "\n";
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), logs_in(kUser, auth()));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, granted_to());
  EXPECT_EQ(r.err, "");
  ASSERT_GE(r.stdin_flags, 0);
  EXPECT_TRUE(r.stdin_flags & O_NONBLOCK) << "its flags are left as found";
  EXPECT_TRUE(r.termios_kept);
  check_never_shown(r, kPassword);
}

// While the client waits for the verdict, the answer is computed and the
// password is of no more use: no copy of it is left in any writable
// mapping. Markers known to be there (the environment, the challenge)
// prove the scan reads the stack and the heap.
TEST(Terminal, NoPasswordInMemoryDuringTheVerdictWait) {
#ifdef TRELLMOX_SANITIZE
  GTEST_SKIP() << "a sanitizer's shadow and quarantine are not the client's";
#endif
  if (under_wrapper()) GTEST_SKIP() << "the wrapper's memory is not the client's";
  const std::string password = "Vq7x-9Hd2-Kp4Lw-Zx4kP9wLm2-Tq8";
  const std::string challenge = "chal-5e1f0a7e-marker-c4a11e96e";
  const std::string marker = "env-marker-0d9b2c71f4e6";
  // The markers first, then every 8 bytes of the password: a piece left
  // in a register saved on the stack counts as much as the whole.
  std::vector<std::string> needles = {marker, challenge};
  for (size_t at = 0; at + 8 <= password.size(); at++)
    needles.push_back(password.substr(at, 8));
  for (const std::string version : {"-2", "-1"}) {
    SCOPED_TRACE(version);
    permit_server server({"-c", challenge, "-w", password, "-H", "10"});
    ASSERT_GT(server.port(), 0);
    client_run run = alice_at(server.port());
    if (version == "-1") run.args.insert(run.args.begin(), "-1");
    run.env = {"TRELLMOX_TEST_MARKER=" + marker};
    run.typed = password + "\n";
    memory_scan scan;
    step inspect;
    inspect.ready = [&] { return server.holding(); };
    inspect.call = [&](pid_t pid) {
      scan = scan_writable_memory(pid, needles);
      server.release();
    };
    run.steps = {inspect};
    client_result r = run_client(run);
    EXPECT_EQ(server.stop(),
              logs_in(kUser,
                      auth({.challenge = challenge, .password = password}),
                      version == "-1" ? 1 : 2));
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.steps_done, 2u) << "the server never held the verdict";
    if (!scan.readable && geteuid() != 0)
      GTEST_SKIP() << "needs to read the client's memory, which only root "
                      "may once the client is not dumpable: " << scan.why;
    ASSERT_TRUE(scan.readable) << scan.why;
    EXPECT_EQ(scan.skipped, 0u) << "mappings too large to read";
    EXPECT_TRUE(scan.found[0]) << "the scan missed the environment";
    EXPECT_TRUE(scan.found[1]) << "the scan missed the challenge";
    for (size_t i = 2; i < needles.size(); i++)
      EXPECT_FALSE(scan.found[i]) << "a piece of the password is still in "
                                     "memory: " << needles[i];
    check_never_shown(r, password);
  }
}

// After the prompt the signals are as the caller left them: what it
// blocked still blocked (a signal sent meanwhile still pending, not
// taken), what it ignored still ignored, and nothing caught.
TEST(Terminal, SignalsAsFoundAfterThePrompt) {
  if (under_wrapper()) GTEST_SKIP() << "the wrapper catches signals itself";
  permit_server server({"-c", kChallenge, "-H", "10"});
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.blocked_signals = {SIGUSR2};
  run.ignored_signals = {SIGUSR1, SIGWINCH};
  // A sanitizer's runtime would catch these itself.
  run.env = {"ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0"};
  step signals = typing(event::prompt, kPassword + "\n");
  signals.call = [](pid_t pid) {
    kill(pid, SIGUSR1);
    kill(pid, SIGUSR2);
  };
  std::string blocked, ignored, caught, pending;
  step inspect;
  inspect.ready = [&] { return server.holding(); };
  inspect.call = [&](pid_t pid) {
    blocked = proc_field(pid, "status", "SigBlk");
    ignored = proc_field(pid, "status", "SigIgn");
    caught = proc_field(pid, "status", "SigCgt");
    pending = proc_field(pid, "status", "ShdPnd");
    server.release();
  };
  run.steps = {signals, inspect};
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), logs_in(kUser, auth()));
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.steps_done, 2u) << "the server never held the verdict";
  EXPECT_EQ(blocked, "0000000000000800") << "SIGUSR2 alone";
  EXPECT_EQ(ignored, "0000000008000200") << "SIGUSR1 and SIGWINCH alone";
  EXPECT_EQ(pending, "0000000000000800") << "SIGUSR2, held";
  EXPECT_EQ(caught, "0000000000000000");
  check_never_shown(r, kPassword);
}

// The terminal is put back as it was found at the last start of the
// prompt: a shell that switched echo off while the client was stopped
// gets its terminal back that way.
TEST(Terminal, PutBackAsFoundAfterAResume) {
  if (under_wrapper()) GTEST_SKIP() << "the wrapper handles stops itself";
  permit_server server({"-c", kChallenge});
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.where = arrangement::foreground;
  step quiet_shell = resuming();
  quiet_shell.at_terminal = [](int tty) -> std::string {
    termios tio;
    if (tcgetattr(tty, &tio) < 0)
      return std::string("echo not switched off: tcgetattr(): ") +
             strerror(errno);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    if (tcsetattr(tty, TCSANOW, &tio) < 0)
      return std::string("echo not switched off: tcsetattr(): ") +
             strerror(errno);
    return "";
  };
  run.steps = {typing(event::prompt, "\x1a"), quiet_shell,
               typing(event::reading, kPassword + "\n")};
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), logs_in(kUser, auth()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.steps_done, 3u);
  EXPECT_EQ(r.stops, 1);
  EXPECT_FALSE(r.echo_after) << "echo was off when the prompt began again";
}

// On a terminal the prompt is shown again after a resume, so the user
// sees what is asked; in a file or a pipe it is written once.
TEST(Terminal, PromptShownAgainOnATerminal) {
  if (under_wrapper()) GTEST_SKIP() << "the wrapper handles stops itself";
  permit_server server({"-c", kChallenge});
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.where = arrangement::foreground;
  run.stdout_file = "/dev/tty";
  run.steps = {typing(event::quiet, "\x1a"), resuming(),
               typing(event::reading, kPassword + "\n")};
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), logs_in(kUser, auth()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.steps_done, 3u);
  size_t shown = 0;
  for (size_t at = r.tty.find(kPrompt); at != std::string::npos;
       at = r.tty.find(kPrompt, at + 1))
    shown++;
  EXPECT_EQ(shown, 2u) << r.tty;
  check_never_shown(r, kPassword);
}

// A terminal whose output is stopped (Control-S) holds the client's
// writes: the prompt, or the newline after the password. A signal still
// ends the client there, with the terminal back. Asleep with echo off on
// a stopped terminal, the client waits to write.
TEST(Terminal, SignalEndsAWriteHeldByAStoppedTerminal) {
  const struct {
    const char *name;
    bool stopped_first;  // Control-S before the client starts
    std::vector<step> steps;
  } cases[] = {
      {"the prompt", true, {sending(event::reading, SIGTERM)}},
      {"the newline", false,
       {typing(event::reading, "\x13" + kPassword + "\n"),
        sending(event::reading, SIGTERM)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    permit_server server;
    ASSERT_GT(server.port(), 0);
    client_run run = alice_at(server.port());
    run.stdout_file = "/dev/tty";
    run.output_stopped = c.stopped_first;
    run.steps = c.steps;
    client_result r = run_client(run);
    EXPECT_EQ(server.stop(), "");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.steps_done, c.steps.size());
    EXPECT_EQ(r.signal, SIGTERM);
    EXPECT_TRUE(r.termios_kept);
  }
}

// A terminal whose output is stopped (Control-S) holds the prompt or the
// newline after it; the exchange still ends as it should:
// - stdout the terminal itself, left non-blocking: the prompt waits for
//   the terminal to start again rather than being lost to EAGAIN;
// - a stop that cuts the newline off: it is written after the resume;
// - a stop that cuts the prompt's write short: the prompt is written
//   again, and no write error is reported at the end.
// Control-Q is no input: whenever it comes, it lets the held write go.
TEST(Terminal, OutputHeldByAStoppedTerminalStillComes) {
  const struct {
    const char *name;
    bool nonblocking;    // stdout the terminal, shared with stdin, O_NONBLOCK
    bool stopped_first;  // Control-S before the client starts
    std::vector<step> steps;
    int stops;
    std::string shown;  // the terminal shows this
  } cases[] = {
      {"non-blocking", true, true,
       {typing(event::reading, "\x11" + kPassword + "\n")},
       0, "Your password: \r\nOK access granted"},
      {"the newline cut by a stop", false, false,
       {typing(event::reading, "\x13" + kPassword + "\n"),
        sending(event::reading, SIGTSTP), resuming(),
        typing(event::now, "\x11")},
       1, "Your password: \r\nOK access granted"},
      {"the prompt cut by a stop", false, true,
       {typing(event::reading, "\x1a"), resuming(),
        typing(event::reading, kPassword + "\n")},
       1, kPrompt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (under_wrapper() && c.stops > 0) continue;  // it handles stops itself
    permit_server server({"-c", kChallenge});
    ASSERT_GT(server.port(), 0);
    client_run run = alice_at(server.port());
    if (c.nonblocking) {
      run.stdin_nonblocking = true;
      run.stdout_is_stdin = true;
    } else {
      run.where = arrangement::foreground;
      run.stdout_file = "/dev/tty";
    }
    run.output_stopped = c.stopped_first;
    run.steps = c.steps;
    client_result r = run_client(run);
    EXPECT_EQ(server.stop(), logs_in(kUser, auth()));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.steps_done, c.steps.size());
    EXPECT_EQ(r.stops, c.stops);
    EXPECT_NE(r.tty.find(c.shown), std::string::npos) << r.tty;
    check_never_shown(r, kPassword);
  }
}

// Two stop signals at once stop the client once, as they would have
// stopped it without the prompt: one resume brings it back.
TEST(Terminal, TwoStopsAtOnceStopOnce) {
  if (under_wrapper()) GTEST_SKIP() << "the wrapper handles stops itself";
  permit_server server({"-c", kChallenge});
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.where = arrangement::foreground;
  step both = at(event::prompt);
  both.call = [](pid_t pid) {
    kill(pid, SIGTSTP);
    kill(pid, SIGTTOU);
  };
  run.steps = {both, resuming(), typing(event::reading, kPassword + "\n")};
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), logs_in(kUser, auth()));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.stops, 1);
  EXPECT_TRUE(r.termios_kept);
}

// From the prompt on, no core dump can be written: the core size limit is
// 0 even where the caller allowed dumps.
TEST(Terminal, NoCoreDumpFromThePromptOn) {
#ifdef TRELLMOX_SANITIZE
  GTEST_SKIP() << "the sanitizer's runtime sets the core limit to 0 itself";
#endif
  rlimit core;
  ASSERT_EQ(getrlimit(RLIMIT_CORE, &core), 0);
  if (core.rlim_max == 0)
    GTEST_SKIP() << "core dumps are forbidden here already (hard limit 0)";
  permit_server server;
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.core_dumps_allowed = true;
  std::string limit;
  step look;
  look.when = event::prompt;
  look.call = [&](pid_t pid) {
    limit = proc_field(pid, "limits", "Max core file size");
  };
  look.keys = "\x03";
  run.steps = {look};
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), "");
  ASSERT_EQ(r.steps_done, 1u);
  ASSERT_FALSE(limit.empty()) << "no core limit line in /proc/PID/limits";
  std::istringstream words(limit);
  std::string soft, hard;
  words >> soft >> hard;
  EXPECT_EQ(soft, "0") << limit;
  EXPECT_EQ(hard, "0") << "nothing in the client can raise it: " << limit;
  EXPECT_EQ(r.signal, SIGINT);
}

// Nor can another process of the same user read it: the client is not
// dumpable, so its /proc files belong to root.
TEST(Terminal, NotDumpableAtThePrompt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  permit_server server;
  ASSERT_GT(server.port(), 0);
  temp_dir dir("trellmox-public");
  client_run run = alice_at(server.port());
  run.binary = public_copy_of_client(dir);
  ASSERT_FALSE(run.binary.empty());
  run.uid = 54321;
  struct stat mem = {};
  int stat_result = -1;
  step look;
  look.when = event::prompt;
  look.call = [&](pid_t pid) {
    stat_result = stat(("/proc/" + std::to_string(pid) + "/mem").c_str(), &mem);
  };
  look.keys = "\x03";
  run.steps = {look};
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), "");
  ASSERT_EQ(r.steps_done, 1u) << r.err;
  ASSERT_EQ(stat_result, 0);
  EXPECT_EQ(mem.st_uid, 0u) << "a dumpable client's would be uid 54321's";
  EXPECT_EQ(r.signal, SIGINT);
}

}  // namespace
