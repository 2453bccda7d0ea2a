// These tests run the real client on a pseudo-terminal and hold its
// password prompt to every terminal arrangement a caller can make and to
// every way out of the prompt. They check what the terminal is left as,
// how the client ends, how often it stopped, and that nothing reached the
// server. Then they check what the prompt keeps from core dumps and
// memory, and how it treats a terminal left non-blocking.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "client_runner.h"
#include "libc.h"
#include "proc_reader.h"
#include "server.h"
#include "wire.h"

namespace {

// This is typed before a way out is taken, and must never be echoed.
const std::string kPartTyped = kPassword.substr(0, 3);

// The columns spell out what each arrangement does, rather than work it
// out: whether the signal keys typed act, what a stop does, and what a
// signal sent from outside does.
enum class stop_does {
  carried_out,  // The job stops, and the leader resumes it.
  dropped,      // The kernel drops it: no member's parent can continue it.
};
enum class outside_signal {
  ends_it,                 // It ends the client at once, where it waits.
  ends_it_once_continued,  // It ends the stopped job once continued.
};

struct terminal_case {
  const char *name = "";
  arrangement where = arrangement::foreground;
  bool keys_act = false;  // Ctrl-C, Ctrl-\ and Ctrl-Z typed signal it.
  stop_does stop = stop_does::carried_out;
  outside_signal signal = outside_signal::ends_it;
  bool nonblocking = false;  // The terminal is left non-blocking.
};

const terminal_case kTerminals[] = {
    {.name = "foreground", .where = arrangement::foreground, .keys_act = true},
    {.name = "not_controlling", .where = arrangement::not_controlling},
    {.name = "nonblocking_foreground",
     .where = arrangement::foreground,
     .keys_act = true,
     .nonblocking = true},
    {.name = "session_leader",
     .where = arrangement::session_leader,
     .keys_act = true,
     .stop = stop_does::dropped},
    {.name = "background",
     .where = arrangement::background,
     .keys_act = true,
     .signal = outside_signal::ends_it_once_continued},
    {.name = "background_ttou_ignored",
     .where = arrangement::background_ttou_ignored,
     .keys_act = true,
     .signal = outside_signal::ends_it_once_continued},
};

struct way_out {
  std::string name = "";
  std::string keys = "";  // These are typed at the prompt.
  int signal = 0;         // This is sent at the prompt, after keys.
  bool closed_stdout = false;
  bool noflsh = false;         // The terminal keeps its queue at a signal key.
  int stops = 0;               // The client is stopped and resumed this often.
  bool by_key = false;         // Ctrl-Z among keys stops it, not SIGTSTP.
  bool then_password = false;  // The password follows, rather than Ctrl-C.
  int dies_by = 0;             // This signal ends the client, if any;
  int status = -1;             // otherwise this is its exit status.
  std::string err = "";
};

// These are the signals that a program may catch and whose default ends
// it, as another process would send them. The C library keeps the two
// below SIGRTMIN for itself, so they are left out.
std::vector<int> fatal_signals() {
  std::vector<int> sigs = {SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP,
                           SIGABRT, SIGBUS,  SIGFPE,    SIGUSR1, SIGSEGV,
                           SIGUSR2, SIGPIPE, SIGALRM,   SIGTERM, SIGSTKFLT,
                           SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,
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

// Valgrind keeps SIGRTMAX for itself. When another process sends
// SIGSTKFLT or the signal of a faulting instruction or a refused system
// call, valgrind takes it as its own, and SIGSYS makes it abort, so the
// client may never see any of them.
bool wrapper_keeps(int sig) {
  return sig == SIGRTMAX || sig == SIGSTKFLT || sig == SIGSEGV ||
         sig == SIGBUS || sig == SIGFPE || sig == SIGILL || sig == SIGTRAP ||
         sig == SIGSYS;
}

// A piece of the password is typed before most ways out, so that each can
// show that what was typed is never echoed.
std::vector<way_out> ways_out() {
  std::vector<way_out> ways = {
      {.name = "ctrl_c", .keys = kPartTyped + "\x03", .dies_by = SIGINT},
      {.name = "ctrl_backslash",
       .keys = kPartTyped + "\x1c",
       .dies_by = SIGQUIT},
      {.name = "ctrl_c_noflsh",
       .keys = kPartTyped + "\x03",
       .noflsh = true,
       .dies_by = SIGINT},
      {.name = "closed_stdout", .closed_stdout = true, .dies_by = SIGPIPE},
      {.name = "end_of_input",
       .keys = "\x04",
       .status = 1,
       .err = "No password read; nothing was sent.\n"},
      {.name = "stop_twice", .keys = kPartTyped, .stops = 2, .dies_by = SIGINT},
      {.name = "stop_then_password",
       .keys = kPartTyped,
       .stops = 1,
       .then_password = true,
       .status = 0},
      {.name = "ctrl_z_then_password",
       .keys = kPartTyped + "\x1a",
       .stops = 1,
       .by_key = true,
       .then_password = true,
       .status = 0},
      {.name = "ctrl_z_noflsh_then_password",
       .keys = kPartTyped + "\x1a",
       .noflsh = true,
       .stops = 1,
       .by_key = true,
       .then_password = true,
       .status = 0},
  };
  for (int sig : fatal_signals())
    ways.push_back({.name = signal_name(sig),
                    .keys = kPartTyped,
                    .signal = sig,
                    .dies_by = sig});
  return ways;
}

void PrintTo(const terminal_case &t, std::ostream *os) { *os << t.name; }
void PrintTo(const way_out &w, std::ostream *os) { *os << w.name; }

// A plan says what a cell of the table does and what it must end as.
struct plan {
  std::vector<step> steps;
  int stops = 0, signal = 0, status = -1;
  size_t fresh_prompts = 0;  // Each shows on a line of its own.
  std::string out, err, wire;
  std::string password = kPassword;  // The server expects this password.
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

// This acts as a shell's kill of a stopped job does: it sends the signal,
// then SIGCONT.
step killing_stopped(int signal) {
  step s = sending(event::stopped, signal);
  s.bg = true;
  return s;
}

// The terminal on standard input either controls the client or does not.
const arrangement kControllingOrNot[] = {arrangement::foreground,
                                         arrangement::not_controlling};

std::string where_named(arrangement where) {
  return where == arrangement::foreground ? " in the foreground"
                                          : " on no controlling terminal";
}

size_t prompts_shown(const std::string &tty) {
  size_t shown = 0;
  for (size_t at = tty.find(kPrompt); at != std::string::npos;
       at = tty.find(kPrompt, at + 1))
    shown++;
  return shown;
}

// plan_for() works out the steps a cell takes from the columns of its two
// rows. A job in the background, SIGTTOU ignored or not, stops before it
// touches the terminal or shows the prompt, is ended by a signal from
// outside once it is continued, and needs the foreground for anything
// else. Where the keys do not act, the client takes the password typed
// after them, after what they left of the line, which is all of it under
// noflsh. Every stop, carried out or dropped, is followed by a fresh
// prompt on a line of its own on the terminal, and only what is typed at
// the last one counts. Before the client stops or dies at the prompt, the
// prompt's line is ended. Whatever the way out, nothing typed is left to
// read.
plan plan_for(const terminal_case &t, const way_out &w) {
  plan p;
  p.signal = w.dies_by;
  p.status = w.status;
  p.err = w.err;
  const bool stopped_first = t.signal == outside_signal::ends_it_once_continued;
  event prompt = event::prompt;
  if (stopped_first) {
    p.stops = 1;
    if (w.signal > 0) {
      p.steps = {killing_stopped(w.signal)};
      return p;
    }
    p.steps = {resuming()};
  }
  if (w.closed_stdout) return p;
  p.out = kPrompt;
  if (!w.keys.empty() || w.signal > 0) {
    p.steps.push_back(typing(prompt, w.keys));
    p.steps.back().signal = w.signal;
    if (w.stops > 0 && !w.by_key) p.steps.back().signal = SIGTSTP;
  }
  if (!w.keys.empty() && w.dies_by > 0 && w.signal == 0 && w.stops == 0 &&
      !t.keys_act) {
    if (w.noflsh) p.password = kPartTyped + kPassword;
    p.steps.push_back(typing(event::now, kPassword + "\n"));
    p.signal = 0;
    p.status = 0;
    p.out = granted_to();
    p.wire = logs_in(kUser, auth({.password = p.password}));
  }
  if (w.by_key && !t.keys_act) {
    // The key signals nobody there, but the terminal still flushes.
    if (w.noflsh) p.password = kPartTyped + kPassword;
    p.steps.push_back(typing(event::now, kPassword + "\n"));
    p.out = granted_to();
    p.wire = logs_in(kUser, auth({.password = p.password}));
    return p;
  }
  if (p.signal > 0) p.out += "\n";
  if (w.status > 0) p.out += "\n";
  for (int i = 0; i < w.stops; i++) {
    if (i > 0) p.steps.push_back(sending(prompt, SIGTSTP));
    p.fresh_prompts++;
    if (t.stop == stop_does::dropped) {
      prompt = event::reading;
      continue;
    }
    p.steps.push_back(resuming());
    prompt = event::reading;  // The fresh prompt is shown.
    p.stops++;
  }
  if (w.then_password) {
    p.steps.push_back(typing(prompt, kPassword + "\n"));
    p.out = granted_to();
    p.wire = logs_in(kUser, auth());
  } else if (w.stops > 0) {
    p.steps.push_back(t.keys_act ? typing(prompt, "\x03")
                                 : sending(prompt, SIGINT));
  }
  return p;
}

size_t fresh_prompts_shown(const std::string &tty) {
  const std::string fresh = "\r\n" + kPrompt;
  size_t shown = 0;
  for (size_t at = tty.find(fresh); at != std::string::npos;
       at = tty.find(fresh, at + 1))
    shown++;
  return shown;
}

class TerminalWayOut
    : public ::testing::TestWithParam<std::tuple<terminal_case, way_out>> {};

// Whatever the way out, the terminal must be left exactly as it was
// found, echoing while the client is stopped, with nothing typed left for
// the next reader. The client must end as the way out says, by the same
// signal so that a shell reports it; the prompt must show once on a pipe;
// and nothing but a whole password, typed after the last resume, may be
// sent.
TEST_P(TerminalWayOut, LeavesTheTerminalAsFound) {
  const terminal_case &t = std::get<0>(GetParam());
  const way_out &w = std::get<1>(GetParam());
  const plan p = plan_for(t, w);
  if (under_wrapper() && p.stops > 0)
    GTEST_SKIP() << "the wrapper handles stops itself";
  if (under_wrapper() && t.stop == stop_does::dropped && w.stops > 1)
    GTEST_SKIP() << "the wrapper's own sleeps look like the client's wait, "
                    "so a second stop can come before the fresh prompt";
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
  // A sanitizer's runtime would otherwise catch these itself and end the
  // client its own way.
  run.env = {"ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0"};
  if (w.noflsh) run.tty_mode = [](termios *tio) { tio->c_lflag |= NOFLSH; };
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), p.wire);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.steps_done, p.steps.size()) << "steps that came";
  EXPECT_EQ(r.signal, p.signal);
  // A signal above the kernel's 31 but below the client's C library's
  // SIGRTMIN is that library's own (musl keeps 32 to 34), and no program
  // can catch it: at the prompt it ends the client with echo still off.
  if (w.signal > 31 && w.signal < libc_sigrtmin() &&
      t.signal != outside_signal::ends_it_once_continued) {
    EXPECT_FALSE(r.termios_kept);
    EXPECT_FALSE(r.echo_after);
    EXPECT_EQ(r.tty.find(kPartTyped), std::string::npos) << "typed, echoed";
    return;
  }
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
  EXPECT_EQ(fresh_prompts_shown(r.tty), p.fresh_prompts) << r.tty;
}

INSTANTIATE_TEST_SUITE_P(
    Terminal, TerminalWayOut,
    ::testing::Combine(::testing::ValuesIn(kTerminals),
                       ::testing::ValuesIn(ways_out())),
    [](const ::testing::TestParamInfo<TerminalWayOut::ParamType> &p) {
      return std::string(std::get<0>(p.param).name) + "_" +
             std::get<1>(p.param).name;
    });

// These tests drive a stop at the prompt as a person would. They type part
// of the password, then the suspend key, or send SIGTSTP from another
// process where the key reaches nobody; then `fg` where a shell runs the
// job, and then the whole password at the fresh prompt. In every
// arrangement nothing typed may be left for the shell, the stopped or
// waiting client must use no processor time over two seconds, a fresh
// prompt must show on a line of its own where the person looks, and the
// password typed at it must be granted.
enum class seen_on { terminal, standard_output };

struct fresh_case {
  const char *name = "";
  arrangement where = arrangement::foreground;
  stop_does stop = stop_does::carried_out;
  bool by_key = true;  // Ctrl-Z stops it; if false, SIGTSTP from outside.
  bool noflsh = false;
  bool stdin_read_only = false;
  bool stderr_is_terminal = false;
  bool stderr_a_file = false;
  // Standard error is a pseudo-terminal other than the one read, which
  // must see nothing of the prompt.
  bool stderr_another_terminal = false;
  seen_on fresh = seen_on::terminal;
  // The client runs through this command, with its path and arguments
  // after it.
  std::vector<std::string> through = {};
  bool needs_root = false;
  bool hides_proc = false;
  // A job in the background is stopped before it touches the terminal,
  // SIGTTOU ignored or not, and is brought to the foreground first.
  bool starts_stopped = false;
  size_t fresh_prompts = 1;
  // The client's stop is dropped while its job stops: it may ask afresh
  // once before the shell takes the terminal back, and again after `fg`.
  bool may_ask_before_the_shell = false;
  // The client inherits these blocked.
  std::vector<int> blocked = {};
};

// These run the client as a shell's child in a pid namespace of its own,
// and as the namespace's first process.
const std::vector<std::string> kInPidNamespace = {
    "unshare", "-fp", "--mount-proc", "sh", "-c", "\"$0\" \"$@\"; exit $?"};
const std::vector<std::string> kFirstInPidNamespace = {"unshare", "-fp"};

// The client runs through this command, if any, with its path and
// arguments after it.
void run_through(const std::vector<std::string> &through, client_run *run) {
  if (through.empty()) return;
  run->binary = through[0];
  std::vector<std::string> args(through.begin() + 1, through.end());
  args.push_back(client_binary());
  run->args.insert(run->args.begin(), args.begin(), args.end());
}

// Where the kernel or a container refuses a namespace, as in a chroot
// whose root is no mount point, unshare fails before any step could be
// taken, and says so on standard error wherever the run sends it.
bool namespace_refused(const std::vector<std::string> &through,
                       client_result *r, const std::string &stderr_file = "") {
  if (!stderr_file.empty()) r->err += read_file(stderr_file);
  return !through.empty() && r->status == 1 && r->steps_done == 0 &&
         r->err.find("unshare") != std::string::npos;
}

const char kHideProc[] = "mount -t tmpfs none /proc && exec \"$0\" \"$@\"";

const fresh_case kFreshCases[] = {
    {.name = "suspend_key_in_a_session_it_leads",
     .where = arrangement::session_leader,
     .stop = stop_does::dropped},
    {.name = "suspend_key_noflsh_in_a_session_it_leads",
     .where = arrangement::session_leader,
     .stop = stop_does::dropped,
     .noflsh = true},
    {.name = "standard_output_a_pipe"},
    {.name = "standard_input_read_only",
     .stdin_read_only = true,
     .stderr_is_terminal = true},
    {.name = "standard_error_a_file",
     .stdin_read_only = true,
     .stderr_a_file = true},
    {.name = "standard_error_another_terminal",
     .stdin_read_only = true,
     .stderr_another_terminal = true},
    {.name = "no_controlling_terminal",
     .where = arrangement::not_controlling,
     .by_key = false,
     .stdin_read_only = true,
     .stderr_a_file = true,
     .fresh = seen_on::standard_output},
    {.name = "proc_unreadable",
     .through = {"unshare", "-m", "--propagation", "private", "sh", "-c",
                 kHideProc},
     .needs_root = true,
     .hides_proc = true},
    {.name = "pid_namespace", .through = kInPidNamespace, .needs_root = true},
    // The foreground group lies outside the namespace, so tcgetpgrp()
    // reads 0 there: the controlling terminal is still open to the client.
    {.name = "standard_error_a_file_in_a_pid_namespace",
     .stdin_read_only = true,
     .stderr_a_file = true,
     .through = kInPidNamespace,
     .needs_root = true},
    // The job's process group and the shell's both lie outside the
    // namespace, so there tcgetpgrp() and getpgrp() both read 0.
    {.name = "background_job_in_a_pid_namespace",
     .where = arrangement::background,
     .through = kInPidNamespace,
     .needs_root = true,
     .starts_stopped = true},
    {.name = "background_job_ttou_ignored_in_a_pid_namespace",
     .where = arrangement::background_ttou_ignored,
     .through = kInPidNamespace,
     .needs_root = true,
     .starts_stopped = true},
    // The client is the namespace's first process, for which the kernel
    // drops every stop it raises itself, while unshare in its job stops:
    // the shell sees the job stopped and takes the terminal back. The
    // client waits for `fg` without using the processor, and then asks
    // afresh.
    {.name = "first_process_of_a_pid_namespace_in_the_background",
     .where = arrangement::background,
     .through = kFirstInPidNamespace,
     .needs_root = true,
     .starts_stopped = true,
     .may_ask_before_the_shell = true},
    // With SIGTTOU ignored it shows no prompt from the background either,
    // and its wait there brings the SIGTTIN that is dropped.
    // A caller that blocked SIGCONT still brings it back with `fg`: the
    // wait for it takes SIGCONT whatever the mask found.
    {.name =
         "first_process_of_a_pid_namespace_sigcont_blocked_in_the_background",
     .where = arrangement::background,
     .through = kFirstInPidNamespace,
     .needs_root = true,
     .starts_stopped = true,
     .may_ask_before_the_shell = true,
     .blocked = {SIGCONT}},
    {.name = "first_process_of_a_pid_namespace_ttou_ignored_in_the_background",
     .where = arrangement::background_ttou_ignored,
     .through = kFirstInPidNamespace,
     .needs_root = true,
     .starts_stopped = true,
     .may_ask_before_the_shell = true},
};

void PrintTo(const fresh_case &c, std::ostream *os) { *os << c.name; }

class FreshPrompt : public ::testing::TestWithParam<fresh_case> {};

// This measures the processor time the client uses while it should be
// idle, which a busy loop would take all of.
step measuring_cpu(step s, long *used) {
  s.call = [used, prior = s.call](pid_t pid) {
    if (prior) prior(pid);
    long before = group_cpu_ticks(getpgid(pid));
    usleep(2000000);  // This is the span measured, not a wait for an event.
    long after = group_cpu_ticks(getpgid(pid));
    *used = before < 0 || after < 0 ? -1 : after - before;
  };
  return s;
}

TEST_P(FreshPrompt, AfterAStopTakesThePasswordRetyped) {
  const fresh_case &c = GetParam();
  if (under_wrapper()) GTEST_SKIP() << "the wrapper handles stops itself";
  if (c.needs_root && geteuid() != 0)
    GTEST_SKIP() << "needs root for a namespace of its own";
#ifdef TRELLMOX_SANITIZE
  if (c.hides_proc)
    GTEST_SKIP() << "the sanitizer's runtime reads /proc itself";
#endif
  permit_server server({"-c", kChallenge});
  ASSERT_GT(server.port(), 0);
  temp_dir dir("trellmox-fresh");
  client_run run = alice_at(server.port());
  run.where = c.where;
  run.stdin_read_only = c.stdin_read_only;
  run.stderr_is_stdin = c.stderr_is_terminal;
  run.blocked_signals = c.blocked;
  if (c.stderr_a_file) run.stderr_file = dir.path() + "/err";
  int other = -1, other_slave = -1;
  if (c.stderr_another_terminal) {
    char name[128];
    ASSERT_EQ(openpty(&other, &other_slave, name, nullptr, nullptr), 0)
        << "a second pseudo-terminal: " << strerror(errno);
    run.stderr_file = name;
  }
  if (c.noflsh) run.tty_mode = [](termios *tio) { tio->c_lflag |= NOFLSH; };
  run_through(c.through, &run);
  long idle = -2, idle_before_fg = 0;
  step stop = typing(c.starts_stopped ? event::reading : event::prompt,
                     kPartTyped + (c.by_key ? "\x1a" : ""));
  if (!c.by_key) stop.signal = SIGTSTP;
  step retype = typing(event::quiet, kPassword + "\n");
  if (c.starts_stopped) {
    idle_before_fg = -2;
    run.steps = {measuring_cpu(resuming(), &idle_before_fg)};
  }
  if (c.stop == stop_does::dropped) {
    run.steps.push_back(stop);
    run.steps.push_back(measuring_cpu(at(event::reading), &idle));
    retype.when = event::now;
  } else {
    run.steps.push_back(stop);
    run.steps.push_back(measuring_cpu(resuming(), &idle));
  }
  run.steps.push_back(retype);
  client_result r = run_client(run);
  if (namespace_refused(c.through, &r, c.stderr_a_file ? run.stderr_file : ""))
    GTEST_SKIP() << "a namespace cannot be made here: " << r.err;
  EXPECT_EQ(server.stop(), logs_in(kUser, auth()));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.steps_done, run.steps.size()) << r.step_failed;
  EXPECT_EQ(r.stops, (c.stop == stop_does::dropped ? 0 : 1) +
                         (c.starts_stopped ? 1 : 0));
  EXPECT_EQ(r.unread, "") << "left for the shell";
  EXPECT_EQ(r.tty.find(kPartTyped), std::string::npos);
  EXPECT_GE(idle, 0) << "no processor time could be read";
  EXPECT_LE(idle, 10) << "clock ticks used over two seconds, stopped";
  EXPECT_GE(idle_before_fg, 0) << "no processor time could be read";
  EXPECT_LE(idle_before_fg, 10) << "clock ticks used in the background";
  EXPECT_TRUE(r.termios_kept);
  if (c.fresh == seen_on::terminal) {
    EXPECT_GE(fresh_prompts_shown(r.tty), c.fresh_prompts) << r.tty;
    // The answer's newline goes where the last prompt went.
    EXPECT_NE(r.tty.find("\r\n" + kPrompt + "\r\n"), std::string::npos)
        << r.tty;
    EXPECT_LE(fresh_prompts_shown(r.tty),
              c.fresh_prompts + (c.may_ask_before_the_shell ? 1 : 0))
        << r.tty;
    EXPECT_EQ(r.out, granted_to());
  } else {
    EXPECT_EQ(fresh_prompts_shown(r.tty), 0u) << r.tty;
    EXPECT_EQ(r.out, kPrompt + "\n" + granted_to());
  }
  check_never_shown(r, kPassword);
  if (c.stderr_another_terminal) {
    char seen[256];
    fcntl(other, F_SETFL, O_NONBLOCK);
    ssize_t n = read(other, seen, sizeof(seen));
    EXPECT_LT(n, 0) << "the other terminal showed: "
                    << std::string(seen, n > 0 ? static_cast<size_t>(n) : 0);
    EXPECT_EQ(errno, EAGAIN);
    close(other);
    close(other_slave);
  }
}

INSTANTIATE_TEST_SUITE_P(Terminal, FreshPrompt,
                         ::testing::ValuesIn(kFreshCases),
                         [](const ::testing::TestParamInfo<fresh_case> &p) {
                           return std::string(p.param.name);
                         });

// This writes a mask as /proc/PID/status shows it: signal n is bit n - 1,
// in 16 hexadecimal digits.
std::string mask_of(std::initializer_list<int> sigs) {
  unsigned long long bits = 0;
  for (int sig : sigs) bits |= 1ULL << (sig - 1);
  char hex[17];
  snprintf(hex, sizeof(hex), "%016llx", bits);
  return hex;
}

// A client stopped or held at the prompt, and then let go, must still take
// the password and log in:
// - Two stop signals at once stop it once, as they would have without the
//   prompt, so one resume brings it back.
// - The terminal is put back as it was found at the last start of the
//   prompt, so a shell that switched echo off while the client was
//   stopped gets its terminal back that way.
// - On a terminal the prompt is shown again after a resume, so that the
//   user sees what is asked; in a file or a pipe it is written once.
// - A terminal whose output is stopped (Control-S) holds the prompt or the
//   newline after it, and the exchange must still end as it should. When
//   standard output is the terminal itself, left non-blocking, the prompt
//   waits for the terminal to start again rather than being lost to
//   EAGAIN. When a stop cuts the newline off, the newline is written after
//   the resume. When a stop cuts the prompt's write short, the prompt is
//   written again, and no write error is reported at the end. Control-Q
//   is no input: whenever it comes, it lets the held write go.
struct resumed_case {
  const char *name = "";
  arrangement where = arrangement::foreground;
  bool to_terminal = false;  // Standard output is /dev/tty, not a pipe.
  // Standard output is the terminal, shared with standard input and set
  // O_NONBLOCK.
  bool nonblocking = false;
  bool stopped_first = false;  // Control-S comes before the client starts.
  std::vector<step> steps;
  int stops = 1;
  bool kept = true;    // The terminal ends as it was found.
  size_t prompts = 0;  // If not 0, the terminal shows the prompt this often.
  std::string shown = "";  // The terminal shows this,
  bool whole = false;      // and nothing else.
  // The client runs through this command, with its path and arguments
  // after it.
  std::vector<std::string> through = {};
};

std::string echo_switched_off(int tty) {
  termios tio;
  if (tcgetattr(tty, &tio) < 0)
    return std::string("echo not switched off: tcgetattr(): ") +
           strerror(errno);
  tio.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  if (tcsetattr(tty, TCSANOW, &tio) < 0)
    return std::string("echo not switched off: tcsetattr(): ") +
           strerror(errno);
  return "";
}

// A shell that takes the terminal back from a stopped job sets its own
// modes: echo and line editing on.
std::string shell_modes_set(int tty) {
  termios tio;
  if (tcgetattr(tty, &tio) < 0)
    return std::string("no shell modes: tcgetattr(): ") + strerror(errno);
  tio.c_lflag |= ECHO | ICANON;
  if (tcsetattr(tty, TCSANOW, &tio) < 0)
    return std::string("no shell modes: tcsetattr(): ") + strerror(errno);
  return "";
}

std::vector<resumed_case> resumed_cases() {
  const std::string line = kPassword + "\n";
  step both = at(event::prompt);
  both.call = [](pid_t pid) {
    kill(pid, SIGTSTP);
    kill(pid, SIGTTOU);
  };
  step quiet_shell = resuming();
  quiet_shell.at_terminal = echo_switched_off;
  // The first process of a pid namespace: SIGSTOP stops unshare alone,
  // and the leader takes the terminal as a shell does when its job stops.
  auto client = std::make_shared<pid_t>(0);
  step shell_takes = sending(event::reading, SIGSTOP);
  shell_takes.call = [client](pid_t job) {
    *client = member_started_as(job, client_binary());
  };
  // Its own stop is dropped, after the shell has the terminal: it waits
  // for SIGCONT, which is all it catches then.
  step own_stop = at(event::stopped);
  own_stop.call = [client](pid_t) { kill(*client, SIGTSTP); };
  step fg_once_waiting = at(event::now);
  fg_once_waiting.ready = [client] {
    // The sanitizers catch the faults for themselves.
    const unsigned long long faults = std::stoull(
        mask_of({SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP}), nullptr,
        16);
    const std::string caught = proc_field(*client, "status", "SigCgt");
    return *client > 0 && state_of(*client).state == 'S' && !caught.empty() &&
           (std::stoull(caught, nullptr, 16) & ~faults) ==
               std::stoull(mask_of({SIGCONT}), nullptr, 16);
  };
  fg_once_waiting.fg = true;
  // The part typed is stopped once the client has read it, lest the
  // terminal take it only once the shell's echo is on.
  step stopped_unseen = sending(event::reading, SIGSTOP);
  step shell_back = resuming();
  shell_back.at_terminal = shell_modes_set;
  return {
      {.name = "two_stops_at_once_stop_once",
       .steps = {both, resuming(), typing(event::reading, line)}},
      {.name = "put_back_as_found_after_a_resume",
       .steps = {typing(event::prompt, "\x1a"), quiet_shell,
                 typing(event::reading, line)},
       .kept = false},
      {.name = "prompt_shown_again_on_a_terminal",
       .to_terminal = true,
       .steps = {typing(event::quiet, "\x1a"), resuming(),
                 typing(event::reading, line)},
       .prompts = 2},
      {.name = "held_prompt_on_a_nonblocking_terminal",
       .where = arrangement::session_leader,
       .nonblocking = true,
       .stopped_first = true,
       .steps = {typing(event::reading, "\x11" + line)},
       .stops = 0,
       .shown = "Your password: \r\nOK access granted"},
      {.name = "held_newline_cut_by_a_stop",
       .to_terminal = true,
       .steps = {typing(event::reading, "\x13" + line),
                 sending(event::reading, SIGTSTP), resuming(),
                 typing(event::now, "\x11")},
       .shown = "Your password: \r\nOK access granted"},
      // Nothing of the prompt was out when the stop came, so it is shown
      // once, whole, where the first one goes: no fresh line before it.
      {.name = "held_prompt_cut_by_a_stop",
       .to_terminal = true,
       .stopped_first = true,
       .steps = {typing(event::reading, "\x1a"), resuming(),
                 typing(event::reading, line)},
       .shown = kPrompt + "\r\nOK access granted to 127.0.0.1\r\n",
       .whole = true},
      // Standard output is a pipe, so the fresh prompt goes to the
      // terminal, and so does the answer's newline that a stop held back.
      {.name = "held_newline_of_a_fresh_prompt_cut_by_a_stop",
       .steps = {typing(event::prompt, "\x1a"), resuming(),
                 typing(event::reading, "\x13" + line),
                 sending(event::reading, SIGTSTP), resuming(),
                 typing(event::now, "\x11")},
       .stops = 2,
       .shown = "\r\n" + kPrompt + "\r\n",
       .whole = true},
      // SIGSTOP cannot be caught, so the resume is its only trace. The
      // shell set its own modes meanwhile: the prompt asks afresh in
      // front, and only the password typed after it counts.
      {.name = "sigstop_then_fg_after_the_shell_set_its_modes",
       .steps = {typing(event::prompt, kPartTyped), stopped_unseen, shell_back,
                 typing(event::reading, line)},
       .prompts = 1,
       .shown = "\r\n" + kPrompt + "\r\n",
       .whole = true},
      // The fresh prompt after a dropped stop waits on Control-S, and the
      // shell takes the terminal before it can go out: it is never shown
      // from the background, only after the next fg.
      {.name = "fresh_prompt_held_while_the_shell_takes_the_terminal",
       .steps = {typing(event::prompt, kPartTyped + "\x13"), shell_takes,
                 own_stop, fg_once_waiting, sending(event::reading, SIGSTOP),
                 typing(event::stopped, "\x11"), fg_once_waiting,
                 typing(event::reading, line)},
       .stops = 2,
       .shown = "\r\n" + kPrompt + "\r\n",
       .whole = true,
       .through = kFirstInPidNamespace},
  };
}

void PrintTo(const resumed_case &c, std::ostream *os) { *os << c.name; }

class Resumed : public ::testing::TestWithParam<resumed_case> {};

TEST_P(Resumed, TakesThePassword) {
  const resumed_case &c = GetParam();
  if (under_wrapper() && c.stops > 0)
    GTEST_SKIP() << "the wrapper handles stops itself";
  if (!c.through.empty() && geteuid() != 0)
    GTEST_SKIP() << "needs root for a namespace of its own";
  permit_server server({"-c", kChallenge});
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.where = c.where;
  if (c.to_terminal) run.stdout_file = "/dev/tty";
  run.stdin_nonblocking = c.nonblocking;
  run.stdout_is_stdin = c.nonblocking;
  run.output_stopped = c.stopped_first;
  run.steps = c.steps;
  run_through(c.through, &run);
  client_result r = run_client(run);
  if (namespace_refused(c.through, &r))
    GTEST_SKIP() << "a namespace cannot be made here: " << r.err;
  EXPECT_EQ(server.stop(), logs_in(kUser, auth()));
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.steps_done, c.steps.size());
  EXPECT_EQ(r.stops, c.stops);
  EXPECT_EQ(r.termios_kept, c.kept);
  if (c.prompts > 0) {
    EXPECT_EQ(prompts_shown(r.tty), c.prompts) << r.tty;
  }
  if (c.whole) {
    EXPECT_EQ(r.tty, c.shown);
  } else if (!c.shown.empty()) {
    EXPECT_NE(r.tty.find(c.shown), std::string::npos) << r.tty;
  }
  if (c.kept) {
    check_never_shown(r, kPassword);
  } else {
    EXPECT_FALSE(r.echo_after) << "echo was off when the prompt began again";
  }
}

INSTANTIATE_TEST_SUITE_P(Terminal, Resumed,
                         ::testing::ValuesIn(resumed_cases()),
                         [](const ::testing::TestParamInfo<resumed_case> &p) {
                           return std::string(p.param.name);
                         });

// A signal must end the client where it waits and leave the terminal as
// it was. The client may wait, asleep with echo off, at a write that a
// terminal with stopped output (Control-S) holds: that of the prompt or of
// the newline after the password. Or it may be a job in the background,
// stopped before it reads; what it finds in the terminal's queue then
// belongs to the foreground program, such as the shell's type-ahead, and
// must be left as it was.
struct ended_case {
  const char *name = "";
  arrangement where = arrangement::session_leader;
  bool to_terminal = false;    // Standard output is /dev/tty, not a pipe.
  bool stopped_first = false;  // Control-S comes before the client starts.
  std::string ahead = "";      // This is in the terminal's queue at first.
  std::vector<step> steps;
  int stops = 0;
  // The client runs through this command, with its path and arguments
  // after it.
  std::vector<std::string> through = {};
  int signal = SIGTERM;  // This signal ends the run, if any;
  int status = -1;       // otherwise the run ends with this status.
};

// This acts as a shell's kill of a stopped job does: it sends the signal
// to the job's process group, then SIGCONT.
step killing_stopped_group(int signal) {
  step s = at(event::stopped);
  s.call = [signal](pid_t pid) { kill(-getpgid(pid), signal); };
  s.bg = true;
  return s;
}

// The signal to the process group of a job that runs.
step killing_group(event when, int signal) {
  step s = at(when);
  s.call = [signal](pid_t pid) { kill(-getpgid(pid), signal); };
  return s;
}

std::vector<ended_case> ended_cases() {
  return {
      {.name = "held_prompt",
       .to_terminal = true,
       .stopped_first = true,
       .steps = {sending(event::reading, SIGTERM)}},
      {.name = "held_newline",
       .to_terminal = true,
       .steps = {typing(event::reading, "\x13" + kPassword + "\n"),
                 sending(event::reading, SIGTERM)}},
      {.name = "background",
       .where = arrangement::background,
       .ahead = "ls -l",
       .steps = {killing_stopped(SIGTERM)},
       .stops = 1},
      {.name = "background_ttou_ignored",
       .where = arrangement::background_ttou_ignored,
       .ahead = "ls -l",
       .steps = {killing_stopped(SIGTERM)},
       .stops = 1},
      // tcgetpgrp() and getpgrp() both read 0 there. The namespace's
      // first process, the shell, is not ended by SIGTERM: it reports
      // the client's end as 128 + 15.
      {.name = "background_ttou_ignored_in_a_pid_namespace",
       .where = arrangement::background_ttou_ignored,
       .ahead = "ls -l",
       .steps = {killing_stopped_group(SIGTERM)},
       .stops = 1,
       .through = kInPidNamespace,
       .signal = 0,
       .status = 143},
      // There too, the foreground job is the terminal's reader: what was
      // typed of the password is not left for the shell.
      {.name = "foreground_in_a_pid_namespace",
       .where = arrangement::foreground,
       .steps = {typing(event::reading, kPartTyped),
                 killing_group(event::now, SIGTERM)},
       .through = kInPidNamespace,
       .signal = 0,
       .status = 143},
  };
}

void PrintTo(const ended_case &c, std::ostream *os) { *os << c.name; }

class EndedBySignal : public ::testing::TestWithParam<ended_case> {};

TEST_P(EndedBySignal, TerminalAndQueueAsFound) {
  const ended_case &c = GetParam();
  if (under_wrapper() && c.stops > 0)
    GTEST_SKIP() << "the wrapper handles stops itself";
  permit_server server;
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.where = c.where;
  if (c.to_terminal) run.stdout_file = "/dev/tty";
  run.output_stopped = c.stopped_first;
  run.typed_ahead = c.ahead;
  run.steps = c.steps;
  if (!c.through.empty() && geteuid() != 0)
    GTEST_SKIP() << "needs root for a namespace of its own";
  run_through(c.through, &run);
  client_result r = run_client(run);
  if (namespace_refused(c.through, &r))
    GTEST_SKIP() << "a namespace cannot be made here: " << r.err;
  EXPECT_EQ(server.stop(), "");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.steps_done, c.steps.size());
  EXPECT_EQ(r.signal, c.signal);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.stops, c.stops);
  EXPECT_TRUE(r.termios_kept);
  EXPECT_EQ(r.unread, c.ahead);
}

INSTANTIATE_TEST_SUITE_P(Terminal, EndedBySignal,
                         ::testing::ValuesIn(ended_cases()),
                         [](const ::testing::TestParamInfo<ended_case> &p) {
                           return std::string(p.param.name);
                         });

// A signal whose default is to do nothing, or to continue, may come while
// the password is typed. Nothing typed may be lost, the prompt must be
// asked only once, and the answer must cover the whole password. Standard
// output is the terminal, where a second prompt would show.
TEST(Terminal, SignalsThatDoNothingLeaveThePromptAlone) {
  const std::string rest = kPassword.substr(kPartTyped.size()) + "\n";
  for (arrangement where : kControllingOrNot) {
    for (int sig : {SIGWINCH, SIGCHLD, SIGURG, SIGCONT}) {
      SCOPED_TRACE(signal_name(sig) + where_named(where));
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
      EXPECT_EQ(prompts_shown(r.tty), 1u) << r.tty;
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
      {"eol", [=](termios *tio) { tio->c_cc[VEOL] = inside; }, kPassword + "\n",
       ""},
      {"eol2", [=](termios *tio) { tio->c_cc[VEOL2] = inside; },
       kPassword + "\n", ""},
      {"raw",
       [](termios *tio) {
         cfmakeraw(tio);
         tio->c_lflag |= ECHO;  // A shell's line editor leaves it so.
       },
       kPassword + "\rnext", "next"},
  };
  for (arrangement where : kControllingOrNot) {
    for (const auto &c : cases) {
      SCOPED_TRACE(c.name + where_named(where));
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

// A script runs the client as a child in the shell's own process group.
// The group is not orphaned, since the shell's parent is in another group
// of the session, so the suspend key stops the job and the part typed is
// dropped; after the resume only the password typed then may count.
TEST(Terminal, StopOfAClientInAScript) {
  if (under_wrapper()) GTEST_SKIP() << "the wrapper handles stops itself";
  permit_server server({"-c", kChallenge});
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.where = arrangement::foreground;
  run.binary = "/bin/sh";
  run.args.insert(run.args.begin(),
                  {"-c", "\"$0\" \"$@\"; exit $?", client_binary()});
  run.tty_mode = [](termios *tio) { tio->c_lflag |= NOFLSH; };
  // The leader sees the shell stop; the client stops itself a moment
  // later, and is continued only once it has.
  pid_t shell = 0;
  step suspend = typing(event::prompt, kPartTyped + "\x1a");
  suspend.call = [&](pid_t pid) { shell = pid; };
  step resume = resuming();
  resume.ready = [&] {
    std::istringstream children(read_file("/proc/" + std::to_string(shell) +
                                          "/task/" + std::to_string(shell) +
                                          "/children"));
    pid_t client = 0;
    return children >> client && state_of(client).state == 'T';
  };
  run.steps = {suspend, resume, typing(event::quiet, kPassword + "\n")};
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), logs_in(kUser, auth()));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.steps_done, 3u);
  EXPECT_EQ(r.stops, 1);
  EXPECT_EQ(r.unread, "");
  EXPECT_TRUE(r.termios_kept);
  check_never_shown(r, kPassword);
}

// This reads the process ids that /proc lists as pid's children.
std::vector<pid_t> children_of(pid_t pid) {
  std::istringstream list(read_file("/proc/" + std::to_string(pid) + "/task/" +
                                    std::to_string(pid) + "/children"));
  std::vector<pid_t> children;
  for (pid_t child; list >> child;) children.push_back(child);
  return children;
}

pid_t parent_of(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 1));
  std::string state;
  pid_t ppid = -1;
  fields >> state >> ppid;
  return ppid;
}

// In `sh -c 'trellmox gate' | cat` the wrapping sh dies while the prompt
// is up. The client's new parent is in another session, and cat keeps the
// group under the shell's job control, so a stop is carried out. After
// the suspend key under noflsh, or SIGTSTP to the job from outside, and
// then `fg`, nothing typed may be left for the shell, the stopped job
// must use no processor time, a fresh prompt must show on the terminal,
// and the password typed at it must be granted. The job's status is
// cat's.
TEST(Terminal, StopAfterTheWrappingShellDied) {
  if (under_wrapper()) GTEST_SKIP() << "the wrapper handles stops itself";
  const struct {
    const char *name;
    bool by_key;  // Ctrl-Z under noflsh stops it, else SIGTSTP does.
  } cases[] = {{"suspend_key_noflsh", true}, {"sigtstp_from_outside", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    permit_server server({"-c", kChallenge});
    ASSERT_GT(server.port(), 0);
    client_run run = alice_at(server.port());
    run.where = arrangement::foreground;
    run.binary = "/bin/sh";
    run.args.insert(run.args.begin(),
                    {"-c", "sh -c '\"$0\" \"$@\"; exit $?' \"$0\" \"$@\" | cat",
                     client_binary()});
    run.tty_mode = [](termios *tio) { tio->c_lflag |= NOFLSH; };
    pid_t wrapper = 0, client = 0;
    std::string found;
    step kill_wrapper = typing(event::prompt, kPartTyped);
    kill_wrapper.call = [&](pid_t job) {
      for (pid_t child : children_of(job)) {
        std::vector<pid_t> grandchildren = children_of(child);
        if (grandchildren.size() != 1) continue;
        wrapper = child;
        client = grandchildren[0];
      }
      if (client > 0) kill(wrapper, SIGKILL);
    };
    kill_wrapper.at_terminal = [&](int) -> std::string {
      return client > 0 ? "" : "no wrapping shell with the client under it";
    };
    step suspend = at(event::now);
    suspend.ready = [&] { return client > 0 && parent_of(client) != wrapper; };
    if (c.by_key)
      suspend.keys = "\x1a";
    else
      suspend.call = [](pid_t job) { kill(-getpgid(job), SIGTSTP); };
    long idle = -2;
    step resume = measuring_cpu(resuming(), &idle);
    // The leader sees the job's first process stop; the client stops
    // itself a moment later, and is continued only once it has.
    resume.ready = [&] { return state_of(client).state == 'T'; };
    run.steps = {kill_wrapper, suspend, resume,
                 typing(event::quiet, kPassword + "\n")};
    client_result r = run_client(run);
    EXPECT_EQ(server.stop(), logs_in(kUser, auth()));
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.steps_done, 4u) << r.step_failed;
    EXPECT_EQ(r.stops, 1);
    EXPECT_EQ(r.unread, "") << "left for the shell";
    EXPECT_GE(idle, 0) << "no processor time could be read";
    EXPECT_LE(idle, 10) << "clock ticks used over two seconds, stopped";
    EXPECT_EQ(fresh_prompts_shown(r.tty), 1u) << r.tty;
    EXPECT_EQ(r.out, granted_to());
    EXPECT_TRUE(r.termios_kept);
    check_never_shown(r, kPassword);
  }
}

// This counts the descriptors of pid open on the terminal that slave is,
// by its own name or as /dev/tty.
int descriptors_on(pid_t pid, int slave) {
  struct stat terminal, controlling;
  if (fstat(slave, &terminal) < 0 || stat("/dev/tty", &controlling) < 0)
    return -1;
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR *fds = opendir(dir.c_str());
  if (fds == nullptr) return -1;
  int on = 0;
  for (dirent *e; (e = readdir(fds)) != nullptr;) {
    struct stat st;
    if (e->d_name[0] != '.' &&
        stat((dir + "/" + e->d_name).c_str(), &st) == 0 &&
        S_ISCHR(st.st_mode) &&
        (st.st_rdev == terminal.st_rdev || st.st_rdev == controlling.st_rdev))
      on++;
  }
  closedir(fds);
  return on;
}

// With standard input read-only and standard error a file, fresh prompts
// and the newlines before a stop and after the answer go to the
// controlling terminal opened anew. Each of these is closed again: once
// the password is sent, standard input is the client's one descriptor
// on the terminal.
TEST(Terminal, TheTerminalOpenedForAFreshPromptIsClosedAgain) {
  if (under_wrapper()) GTEST_SKIP() << "the wrapper handles stops itself";
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to list the descriptors of a client that is "
                    "not dumpable";
  permit_server server({"-c", kChallenge, "-H", "10"});
  ASSERT_GT(server.port(), 0);
  temp_dir dir("trellmox-closed");
  client_run run = alice_at(server.port());
  run.where = arrangement::foreground;
  run.stdin_read_only = true;
  run.stderr_file = dir.path() + "/err";
  pid_t client = 0;
  int on_terminal = -2;
  step inspect;
  inspect.ready = [&] { return server.holding(); };
  inspect.call = [&](pid_t pid) { client = pid; };
  inspect.at_terminal = [&](int slave) -> std::string {
    on_terminal = descriptors_on(client, slave);
    server.release();
    return on_terminal < 0 ? "the client's descriptors could not be listed"
                           : "";
  };
  run.steps = {typing(event::prompt, "\x1a"),
               resuming(),
               typing(event::reading, "\x1a"),
               resuming(),
               typing(event::reading, kPassword + "\n"),
               inspect};
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), logs_in(kUser, auth()));
  EXPECT_EQ(r.status, 0) << r.err << read_file(run.stderr_file);
  EXPECT_EQ(r.steps_done, run.steps.size()) << r.step_failed;
  EXPECT_EQ(r.stops, 2);
  EXPECT_EQ(fresh_prompts_shown(r.tty), 2u) << r.tty;
  EXPECT_EQ(on_terminal, 1) << "descriptors on the terminal";
  check_never_shown(r, kPassword);
}

// A job in the background that ignores SIGTTIN as well as SIGTTOU cannot
// be stopped for terminal input, and its read is refused. The client must
// then give the system's words, send no password, show no prompt on a
// terminal that is not its own, and leave the terminal and its queue as
// it found them.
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
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "read(): " + libc_strerror(EIO) + "\n");
  EXPECT_TRUE(r.termios_kept);
  EXPECT_EQ(r.unread, "ls -l");
}

// The same refusal may come at the prompt itself. The client is the first
// process of a pid namespace, and the caller blocked SIGTTIN. SIGSTOP
// stops unshare alone, and the leader takes the terminal as a shell does
// when its job stops; the client, asleep at the prompt, learns of it only
// when a key comes. Its read is refused: it must give the system's words
// and end, send nothing, and leave the key for the shell and the terminal
// as found.
TEST(Terminal, ReadAtThePromptRefusedOnceTheShellTookTheTerminal) {
  if (under_wrapper()) GTEST_SKIP() << "the wrapper handles stops itself";
  if (geteuid() != 0) GTEST_SKIP() << "needs root for a namespace of its own";
  permit_server server({"-c", kChallenge});
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.where = arrangement::foreground;
  run.blocked_signals = {SIGTTIN};
  run_through(kFirstInPidNamespace, &run);
  pid_t client = 0;
  step shell_takes = sending(event::reading, SIGSTOP);
  shell_takes.call = [&](pid_t job) {
    client = member_started_as(job, client_binary());
  };
  step ended = at(event::now);
  // The client has ended once it waits only to be reaped.
  ended.ready = [&] { return state_of(client).state == 'Z'; };
  ended.bg = true;
  run.steps = {typing(event::prompt, kPartTyped), shell_takes,
               typing(event::stopped, "k"), ended};
  client_result r = run_client(run);
  if (namespace_refused(kFirstInPidNamespace, &r))
    GTEST_SKIP() << "a namespace cannot be made here: " << r.err;
  EXPECT_EQ(server.stop(), "");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.steps_done, run.steps.size()) << r.step_failed;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "read(): " + libc_strerror(EIO) + "\n");
  EXPECT_TRUE(r.termios_kept);
  EXPECT_EQ(r.unread, "k");
  EXPECT_EQ(r.tty.find(kPartTyped), std::string::npos) << "typed, echoed";
}

// A terminal that hangs up at the prompt gives the end of input: with
// nothing typed, the client must say that no password was read, send
// nothing, and end with status 1, at once rather than read on. The
// terminal controls no session, so the hangup sends no SIGHUP.
// This is true where a terminal may be hung up: the kernel asks for
// CAP_SYS_ADMIN of the first user namespace, which root in a namespace
// of its own, as in a package's testbed, does not hold.
bool can_hang_up() {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return false;
  bool can = false;
  if (grantpt(master) == 0 && unlockpt(master) == 0) {
    const char *name = ptsname(master);
    const int slave =
        name != nullptr ? open(name, O_RDWR | O_NOCTTY | O_CLOEXEC) : -1;
    if (slave >= 0) {
      can = ioctl(slave, TIOCVHANGUP) == 0;
      close(slave);
    }
  }
  close(master);
  return can;
}

TEST(Terminal, HangupAtThePromptIsTheEndOfInput) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hang up a terminal";
  if (!can_hang_up())
    GTEST_SKIP() << "hanging up a terminal needs CAP_SYS_ADMIN";
  permit_server server({"-c", kChallenge});
  ASSERT_GT(server.port(), 0);
  client_run run = alice_at(server.port());
  run.where = arrangement::not_controlling;
  step hangup = at(event::prompt);
  hangup.at_terminal = [](int slave) -> std::string {
    if (ioctl(slave, TIOCVHANGUP) < 0)
      return std::string("no hangup: ") + strerror(errno);
    return "";
  };
  run.steps = {hangup};
  client_result r = run_client(run);
  EXPECT_EQ(server.stop(), "");
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.steps_done, 1u) << r.step_failed;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No password read; nothing was sent.\n");
  EXPECT_EQ(r.out, kPrompt + "\n");
}

// A terminal may refuse to change, when it has hung up, say. Echo that
// cannot be switched off must end the run before anything is asked or
// sent, while echo that cannot be switched back on is reported and the
// exchange goes on.
TEST(Terminal, EchoThatCannotBeSwitched) {
  const struct {
    const char *name;
    const char *failing;  // This names the call of tcsetattr() that fails.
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
    run.env = {"LD_PRELOAD=" + shim_library("failtcsetattr"),
               std::string("FAIL_TCSETATTR=") + c.failing,
               "ASAN_OPTIONS=verify_asan_link_order=0"};
    if (c.status == 0) run.typed = kPassword + "\n";
    client_result r = run_client(run);
    EXPECT_EQ(server.stop(), c.wire);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "tcsetattr(): " + libc_strerror(EIO) + "\n");
    EXPECT_EQ(r.echo_after, c.echo_after);
    EXPECT_EQ(r.tty.find(kPassword), std::string::npos);
  }
}

// Keys may reach the terminal at any moment as the client starts: before
// the prompt takes it, edited by the terminal, or just after canonical
// mode goes off, yet before the prompt looks at what waits, when nothing
// edited them. Held there by the shim, the client must edit those itself,
// as it does keys typed at the prompt; typed before the client starts,
// they count the same whenever the terminal takes them.
TEST(Terminal, KeysTypedAsThePromptTakesTheTerminalAreEdited) {
  const std::string no_input = "No password read; nothing was sent.\n";
  const struct {
    const char *name;
    std::string keys;
    bool held;  // If false, the keys are typed before the client starts.
    int status = 0;
    std::string err = "";
  } cases[] = {
      {"a kill, held", "wrong\x15" + kPassword + "\n", true},
      {"an erase, held", kPassword + "x\x7f\n", true},
      {"a word erase, held", "wrong \x17" + kPassword + "\n", true},
      {"a literal next, held", kPassword + "\x16\x7f\x7f\n", true},
      {"Control-D twice after the password, held", kPassword + "\x04\x04",
       true},
      {"Control-D alone, held", "\x04", true, 1, no_input},
      {"a kill, before the start", "wrong\x15" + kPassword + "\n", false},
      {"Control-D alone, before the start", "\x04", false, 1, no_input},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    permit_server server({"-c", kChallenge});
    ASSERT_GT(server.port(), 0);
    client_run run = alice_at(server.port());
    if (c.held) {
      run.env = {"LD_PRELOAD=" + shim_library("failtcsetattr"),
                 "HOLD_TCSETATTR=1", "ASAN_OPTIONS=verify_asan_link_order=0"};
      run.steps = {typing(event::quiet, c.keys)};
    } else {
      run.typed_ahead = c.keys;
    }
    client_result r = run_client(run);
    EXPECT_EQ(server.stop(), c.status == 0 ? logs_in(kUser, auth()) : "");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.status == 0 ? granted_to() : kPromptLine);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.unread, "");
    EXPECT_TRUE(r.termios_kept);
  }
}

// Crashed programs may leave a terminal non-blocking. The client must
// wait on it all the same, and leave it non-blocking.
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

// After the prompt the signals must be as the caller left them, whether
// or not it was stopped there. What it blocked is still blocked, with a
// signal sent meanwhile still pending rather than taken; what it ignored
// is still ignored; and nothing is caught, not even the SIGCONT that a
// stop listens for.
TEST(Terminal, SignalsAsFoundAfterThePrompt) {
  if (under_wrapper()) GTEST_SKIP() << "the wrapper catches signals itself";
  for (bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped and resumed at the prompt" : "no stop");
    permit_server server({"-c", kChallenge, "-H", "10"});
    ASSERT_GT(server.port(), 0);
    client_run run = alice_at(server.port());
    run.blocked_signals = {SIGUSR2};
    run.ignored_signals = {SIGUSR1, SIGWINCH};
    // A sanitizer's runtime would otherwise catch these itself.
    run.env = {"ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_sigfpe=0"};
    step signals =
        typing(stopped ? event::reading : event::prompt, kPassword + "\n");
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
    if (stopped) {
      run.where = arrangement::foreground;
      run.steps.insert(run.steps.begin(),
                       {typing(event::prompt, "\x1a"), resuming()});
    }
    client_result r = run_client(run);
    EXPECT_EQ(server.stop(), logs_in(kUser, auth()));
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.steps_done, run.steps.size())
        << "the server never held the verdict";
    EXPECT_EQ(blocked, mask_of({SIGUSR2}));
    EXPECT_EQ(ignored, mask_of({SIGUSR1, SIGWINCH}));
    EXPECT_EQ(pending, mask_of({SIGUSR2})) << "held";
    EXPECT_EQ(caught, mask_of({}));
    check_never_shown(r, kPassword);
  }
}

// From the prompt on, no core dump may be written, since it would hold the
// password: the core size limit is 0 even where the caller allowed dumps.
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

// Nor may another process of the same user read the client's memory: the
// client is not dumpable, so its /proc files belong to root.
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
