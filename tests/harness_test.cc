// These tests drive the harness's own controls with a shell in the
// client's place, so that the controls are known to work before a test of
// the client relies on them.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <termios.h>

#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>

#include "child_process.h"
#include "client_runner.h"
#include "isolation.h"
#include "proc_reader.h"
#include "server.h"
#include "wire.h"

namespace {

client_result run_shell(const std::string &script, client_run run = {}) {
  run.binary = "/bin/sh";
  run.args = {"-c", script};
  return run_client(run);
}

class Harness : public ::testing::Test {
 protected:
  void SetUp() override {
    if (under_wrapper())
      GTEST_SKIP() << "the wrapper is for the client, not for the shell";
  }
};

const char kOpenFds[] =
    "for n in 0 1 2; do [ -e /proc/self/fd/$n ] && printf $n; done; exit 0";

TEST_F(Harness, ClosesTheChosenStandardDescriptors) {
  EXPECT_EQ(run_shell(kOpenFds).out, "012");
  client_run run;
  run.closed_fds = {0, 2};
  client_result r = run_shell(kOpenFds, run);
  EXPECT_EQ(r.out, "1");
  EXPECT_EQ(r.status, 0);
}

TEST_F(Harness, LimitsTheDescriptors) {
  client_run run;
  run.open_max = 4;
  EXPECT_EQ(run_shell("ulimit -n", run).out, "4\n");
}

TEST_F(Harness, BrokenStandardOutputRaisesSigpipe) {
  client_run run;
  run.stdout_broken = true;
  client_result r = run_shell("echo lost; echo reached >&2", run);
  EXPECT_EQ(r.signal, SIGPIPE);
  EXPECT_EQ(r.err, "");
}

TEST_F(Harness, SignalsAtThePromptAndKeepsWhatWasNotRead) {
  client_run run;
  run.typed = "one\ntwo";
  run.signal_at_prompt = SIGUSR1;
  client_result r =
      run_shell("stty -echo; printf '" + kPrompt + "'; exec sleep 5", run);
  EXPECT_EQ(r.signal, SIGUSR1);
  EXPECT_FALSE(r.timed_out);
  EXPECT_FALSE(r.echo_after) << "it died with echo off";
  EXPECT_EQ(r.unread, "one\ntwo");
}

TEST_F(Harness, TypesWhenEchoGoesOffWithStandardOutputClosed) {
  client_run run;
  run.closed_fds = {1};
  run.typed = "pw\nleft\npart";
  client_result r =
      run_shell("stty -echo; read line; stty echo; echo \"[$line]\" >&2", run);
  EXPECT_EQ(r.err, "[pw]\n");
  EXPECT_EQ(r.unread, "left\npart");
  EXPECT_TRUE(r.echo_after);
}

struct placement {
  const char *name;
  arrangement where;
  std::string out;  // It is "ctty" when there is a controlling terminal.
  int stops;        // stty stops this often before it changes the terminal.
};

void PrintTo(const placement &p, std::ostream *os) { *os << p.name; }

class HarnessPlacement : public ::testing::TestWithParam<placement> {
 protected:
  void SetUp() override {
    if (under_wrapper())
      GTEST_SKIP() << "the wrapper is for the client, not for the shell";
  }
};

// Only a job in the background stops, by SIGTTOU, when it changes the
// terminal, until the leader brings it to the foreground. Only a terminal
// that is not the controlling one leaves /dev/tty unopenable.
TEST_P(HarnessPlacement, PutsTheJobWhereAsked) {
  client_run run;
  run.where = GetParam().where;
  step fg;
  fg.when = event::stopped;
  fg.fg = true;
  if (GetParam().stops > 0) run.steps = {fg};
  client_result r =
      run_shell("(: </dev/tty) 2>/dev/null && echo ctty; exec stty -echo", run);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, GetParam().out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.stops, GetParam().stops);
  EXPECT_EQ(r.steps_done, run.steps.size());
  EXPECT_FALSE(r.termios_kept);
  EXPECT_FALSE(r.echo_after);
}

INSTANTIATE_TEST_SUITE_P(
    Harness, HarnessPlacement,
    ::testing::Values(
        placement{"session_leader", arrangement::session_leader, "ctty\n", 0},
        placement{"foreground", arrangement::foreground, "ctty\n", 0},
        placement{"not_controlling", arrangement::not_controlling, "", 0},
        placement{"background", arrangement::background, "ctty\n", 1},
        placement{"background_ttou_ignored",
                  arrangement::background_ttou_ignored, "ctty\n", 0}),
    [](const ::testing::TestParamInfo<placement> &p) {
      return std::string(p.param.name);
    });

// A stop signal must stop a job under the leader, which reports it and
// continues it, while a session leader's orphaned group drops it.
TEST_F(Harness, StopsAJobButNotASessionLeader) {
  const std::string script = "stty -echo; printf '" + kPrompt +
                             "'; read line; stty echo; echo \"[$line]\"";
  for (arrangement where :
       {arrangement::not_controlling, arrangement::session_leader}) {
    const bool job = where != arrangement::session_leader;
    client_run run;
    run.where = where;
    step stop, fg, line;
    stop.when = event::prompt;
    stop.signal = SIGTSTP;
    fg.when = event::stopped;
    fg.fg = true;
    line.when = event::reading;
    line.keys = "pw\n";
    run.steps = {stop};
    if (job) run.steps.push_back(fg);
    run.steps.push_back(line);
    client_result r = run_shell(script, run);
    EXPECT_EQ(r.stops, job ? 1 : 0);
    EXPECT_EQ(r.steps_done, run.steps.size());
    EXPECT_EQ(r.out, kPrompt + "[pw]\n");
    EXPECT_TRUE(r.termios_kept);
  }
}

// A test process that goes before its client leaves nothing of the
// client's process groups behind: the session's, or the job's under a
// leader. It may go as ctest ends it at its time limit, by a signal to it
// alone, or by an interrupt, a quit or a hang-up from its terminal, which
// reach its whole process group, the reaper's too. The client, a shell
// that leaves a sleep deaf to the hang-up in its group and names it, is
// run by a child of the test in a process group of its own, which is
// ended mid-run.
struct test_end {
  const char *name;
  int signal;
  bool whole_group;  // The signal goes to the process group.
};

TEST_F(Harness, ClientsEndWithTheTestProcessHoweverItEnds) {
  const test_end ends[] = {{"killed at the time limit", SIGKILL, false},
                           {"interrupted", SIGINT, true},
                           {"quit", SIGQUIT, true},
                           {"hung up", SIGHUP, true},
                           {"terminated", SIGTERM, true}};
  for (const test_end &end : ends)
    for (arrangement where :
         {arrangement::session_leader, arrangement::foreground}) {
      SCOPED_TRACE(std::string(end.name) + ", " +
                   (where == arrangement::session_leader ? "session" : "job"));
      temp_dir dir("trellmox-reaped");
      const std::string named = dir.path() + "/named";
      ASSERT_EQ(mkfifo(named.c_str(), 0600), 0) << strerror(errno);
      unique_fd in(open(named.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
      ASSERT_GE(in.get(), 0) << strerror(errno);
      client_run run;
      run.where = where;
      run.stdout_file = named;
      fflush(nullptr);
      child test;
      test.set(fork());
      ASSERT_GE(test.pid(), 0) << strerror(errno);
      if (test.pid() == 0) {
        if (setpgid(0, 0) < 0) _exit(126);
        run_shell("trap '' HUP; sleep 60 & echo $!; wait", run);
        _exit(0);
      }
      setpgid(test.pid(), test.pid());
      std::string said;
      for (const double limit = now() + 10;
           said.find('\n') == std::string::npos && now() < limit;) {
        pollfd pfd = {in.get(), POLLIN, 0};
        if (poll(&pfd, 1, 100) > 0 && !drain(in.get(), &said)) break;
      }
      const pid_t sleeper = std::atoi(said.c_str());
      ASSERT_GT(sleeper, 0) << "the shell named no sleep: " << said;
      unique_fd sleeping(static_cast<int>(syscall(SYS_pidfd_open, sleeper, 0)));
      ASSERT_GE(sleeping.get(), 0) << "pidfd_open(): " << strerror(errno);
      kill(end.whole_group ? -test.pid() : test.pid(), end.signal);
      test.kill_and_reap();
      pollfd ended = {sleeping.get(), POLLIN, 0};
      const bool gone = poll(&ended, 1, 10000) == 1;
      if (!gone) kill(sleeper, SIGKILL);
      EXPECT_TRUE(gone) << "the sleep outlived the test process by 10 s";
    }
}

// A run that ends as the client ends ends its groups too, so that what
// the client left running in them goes with it.
TEST_F(Harness, WhatTheClientLeftInItsGroupEndsWithTheRun) {
  for (arrangement where :
       {arrangement::session_leader, arrangement::foreground}) {
    SCOPED_TRACE(where == arrangement::session_leader ? "session" : "job");
    client_run run;
    run.where = where;
    client_result r = run_shell(
        "trap '' HUP; sleep 60 >/dev/null 2>&1 & echo $!; exec 0<&-", run);
    ASSERT_EQ(r.status, 0) << r.err;
    const pid_t sleeper = std::atoi(r.out.c_str());
    ASSERT_GT(sleeper, 0) << "the shell named no sleep: " << r.out;
    unique_fd sleeping(static_cast<int>(syscall(SYS_pidfd_open, sleeper, 0)));
    pollfd ended = {sleeping.get(), POLLIN, 0};
    const bool gone =
        sleeping.get() < 0 ? errno == ESRCH : poll(&ended, 1, 10000) == 1;
    if (!gone) kill(sleeper, SIGKILL);
    EXPECT_TRUE(gone) << "the sleep outlived the run by 10 s";
  }
}

TEST_F(Harness, TellsTheTerminalFlagsAfter) {
  client_run run;
  EXPECT_FALSE(run_shell("exit 0", run).stdin_flags & O_NONBLOCK);
  run.stdin_nonblocking = true;
  client_result r = run_shell("exit 0", run);
  ASSERT_GE(r.stdin_flags, 0);
  EXPECT_TRUE(r.stdin_flags & O_NONBLOCK);
}

TEST_F(Harness, FindsWhatIsInAProcessMemory) {
  client_run run;
  run.env = {"HARNESS_MARKER=marker-7f3e9a1c"};
  memory_scan scan;
  step look;
  look.when = event::prompt;
  look.call = [&](pid_t pid) {
    scan = scan_writable_memory(pid, {"marker-7f3e9a1c",
                                      "absent-b2d4"
                                      "e6f8"});
  };
  look.keys = "\n";
  run.steps = {look};
  client_result r = run_shell("printf '" + kPrompt + "'; read line", run);
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(scan.readable) << scan.why;
  EXPECT_GT(scan.bytes, 0u);
  EXPECT_TRUE(scan.found[0]);
  EXPECT_FALSE(scan.found[1]);
}

// A step must reach the terminal through the harness's own descriptor of
// it, whoever owns the process, and a step that cannot do what it is for
// must fail its test and say why.
TEST_F(Harness, StepsReachTheTerminalAndSayWhenTheyCannot) {
  const std::string script = "printf '" + kPrompt + "'; read line";
  step quiet;
  quiet.when = event::prompt;
  quiet.keys = "\n";
  quiet.at_terminal = [](int tty) -> std::string {
    termios tio;
    if (tcgetattr(tty, &tio) < 0) return strerror(errno);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    return tcsetattr(tty, TCSANOW, &tio) < 0 ? strerror(errno) : "";
  };
  client_run run;
  run.steps = {quiet};
  client_result r = run_shell(script, run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.steps_done, 1u);
  EXPECT_EQ(r.step_failed, "");
  EXPECT_FALSE(r.echo_after) << "the step switched echo off";
  step refused = quiet;
  refused.at_terminal = [](int) { return std::string("refused here"); };
  run.steps = {refused};
  EXPECT_NONFATAL_FAILURE(r = run_shell(script, run), "step 1: refused here");
  EXPECT_EQ(r.step_failed, "step 1: refused here");
}

// The terminal takes Control-S before the run starts, so it has no room
// for what the shell writes to it until Control-Q.
TEST_F(Harness, StopsTheTerminalOutputBeforeTheRun) {
  client_run run;
  run.output_stopped = true;
  step start;
  start.when = event::reading;
  start.keys = "\x11";
  start.at_terminal = [](int tty) -> std::string {
    pollfd room = {tty, POLLOUT, 0};
    return poll(&room, 1, 0) == 0 ? "" : "the terminal's output runs";
  };
  run.steps = {start};
  client_result r =
      run_shell("stty -echo; printf held >/dev/tty; stty echo; echo done", run);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.steps_done, 1u);
  EXPECT_EQ(r.step_failed, "");
  EXPECT_EQ(r.out, "done\n");
  EXPECT_EQ(r.tty, "held");
}

// A script or a namespace's first process may run the client below the
// job and sleep in its wait all along, so a step that waits for a read
// must watch the client itself. Here the script stops itself while the
// client asks, so only the client's own sleep lets the second step come.
// The first step acts while the script, which has slept often, is all
// there is: the client's sleeps are not measured against the script's. A
// process started as the client outside the run, as another test's client
// may be, is not taken for it.
TEST_F(Harness, ReadingIsWhatTheClientBelowTheJobDoes) {
  permit_server server({"-c", kChallenge});
  ASSERT_GT(server.port(), 0);
  temp_dir dir("trellmox-below");
  const std::string go = dir.path() + "/go";
  ASSERT_EQ(mkfifo(go.c_str(), 0600), 0) << go << ": " << strerror(errno);
  const std::string path = client_binary();
  child decoy;
  decoy.set(fork());
  if (decoy.pid() == 0) {
    execl("/bin/sleep", path.c_str(), "60", static_cast<char *>(nullptr));
    _exit(127);
  }
  ASSERT_GT(decoy.pid(), 0) << strerror(errno);
  const std::string script =
      "i=0; while [ $i -lt 40 ]; do /bin/true; i=$((i+1)); done; read go <'" +
      go + "'; exec 3<&0; \"$0\" \"$@\" <&3 3<&- & kill -STOP $$; wait $!";
  client_run run = alice_at(server.port());
  run.binary = "/bin/sh";
  run.args.insert(run.args.begin(), {"-c", script, path});
  unique_fd fifo;
  step start;
  start.ready = [&] {
    fifo.reset(open(go.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    return fifo.get() >= 0;  // The script has come to its read.
  };
  start.call = [&](pid_t) {
    (void)!write(fifo.get(), "\n", 1);
    fifo.reset();
  };
  pid_t job_pid = 0;
  std::string parent;
  step line;
  line.when = event::reading;
  line.keys = kPassword + "\n";
  line.call = [&](pid_t job) {
    job_pid = job;
    parent = proc_field(member_started_as(job, path), "status", "PPid");
    kill(job, SIGCONT);
  };
  run.steps = {start, line};
  client_result r = run_client(run);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.steps_done, 2u);
  EXPECT_EQ(parent, std::to_string(job_pid)) << "the client's parent";
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(server.stop(), logs_in(kUser, auth()));
}

// pack and unpack must carry every field, none of them at its default,
// even bytes that look like the packing's own, and unpacking what is not
// a packed result must say so.
TEST_F(Harness, PacksEveryField) {
  client_result sent;
  sent.out = "12:out\n";
  sent.err = std::string("e\0r:r", 5);
  sent.tty = "tty";
  sent.unread = "left";
  sent.status = 3;
  sent.signal = SIGTERM;
  sent.echo_after = true;
  sent.termios_kept = true;
  sent.stdin_flags = O_RDWR | O_NONBLOCK;
  sent.timed_out = true;
  sent.steps_done = 7;
  sent.stops = 2;
  sent.echo_while_stopped = false;
  sent.step_failed = "step 2: refused";
  const client_result got = unpack(pack(sent));
  EXPECT_EQ(got.out, sent.out);
  EXPECT_EQ(got.err, sent.err);
  EXPECT_EQ(got.tty, sent.tty);
  EXPECT_EQ(got.unread, sent.unread);
  EXPECT_EQ(got.status, sent.status);
  EXPECT_EQ(got.signal, sent.signal);
  EXPECT_EQ(got.echo_after, sent.echo_after);
  EXPECT_EQ(got.termios_kept, sent.termios_kept);
  EXPECT_EQ(got.stdin_flags, sent.stdin_flags);
  EXPECT_EQ(got.timed_out, sent.timed_out);
  EXPECT_EQ(got.steps_done, sent.steps_done);
  EXPECT_EQ(got.stops, sent.stops);
  EXPECT_EQ(got.echo_while_stopped, sent.echo_while_stopped);
  EXPECT_EQ(got.step_failed, sent.step_failed);
  const std::string packed = pack(sent);
  for (const std::string &broken :
       {packed.substr(0, packed.size() - 1), packed + "0:", "x" + packed}) {
    client_result r = unpack(broken);
    EXPECT_EQ(r.status, -1);
    EXPECT_EQ(r.err, "harness: cannot unpack '" + broken + "'\n");
  }
}

// A run with a file bound over a system file must come out of its
// isolated process with every field as the shell left it: the shell
// stopped once with echo off, read a line and left more unread, changed
// the terminal, and ended by its own signal.
TEST_F(Harness, RunWithAFileOverBringsEveryFieldOut) {
  client_run run;
  run.binary = "/bin/sh";
  run.args = {"-c", "stty -echo; printf '" + kPrompt +
                        "'; read line; echo \"[$line]\"; "
                        "cat /etc/services >&2; printf shown >/dev/tty; "
                        "kill -USR1 $$"};
  run.where = arrangement::foreground;
  step stop, fg, line;
  stop.when = event::prompt;
  stop.signal = SIGTSTP;
  fg.when = event::stopped;
  fg.fg = true;
  line.when = event::reading;
  line.keys = "pw\nleft";
  run.steps = {stop, fg, line};
  replaced_run got = run_with_file_over(
      "/etc/services", [] { return std::string("bound\n"); }, run);
  if (!got.skipped.empty()) GTEST_SKIP() << got.skipped;
  ASSERT_EQ(got.failure, "");
  const client_result &r = got.result;
  EXPECT_EQ(r.out, kPrompt + "[pw]\n");
  EXPECT_EQ(r.err, "bound\n");
  EXPECT_EQ(r.tty, "shown");
  EXPECT_EQ(r.unread, "left");
  EXPECT_EQ(r.status, -1);
  EXPECT_EQ(r.signal, SIGUSR1);
  EXPECT_FALSE(r.echo_after);
  EXPECT_FALSE(r.termios_kept);
  EXPECT_EQ(r.stdin_flags & (O_ACCMODE | O_NONBLOCK), O_RDWR);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.steps_done, 3u);
  EXPECT_EQ(r.stops, 1);
  EXPECT_FALSE(r.echo_while_stopped);
  EXPECT_EQ(r.step_failed, "");
  // A step that could not act in the isolated run fails the test here.
  step refused;
  refused.at_terminal = [](int) { return std::string("refused apart"); };
  run.args = {"-c", "exit 0"};
  run.steps = {refused};
  EXPECT_NONFATAL_FAILURE(
      got = run_with_file_over(
          "/etc/services", [] { return std::string("bound\n"); }, run),
      "step 1: refused apart");
  EXPECT_EQ(got.result.step_failed, "step 1: refused apart");
}

}  // namespace
