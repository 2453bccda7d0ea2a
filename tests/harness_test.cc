// The harness's own controls, driven with a shell in the client's place,
// so that they are known to work before a test of the client relies on
// them.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <string>

#include "harness.h"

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
      run_shell("stty -echo; printf 'Your password: '; exec sleep 5", run);
  EXPECT_EQ(r.signal, SIGUSR1);
  EXPECT_FALSE(r.timed_out);
  EXPECT_FALSE(r.echo_after) << "it died with echo off";
  EXPECT_EQ(r.unread, "one\ntwo");
}

TEST_F(Harness, TypesWhenEchoGoesOffWithStandardOutputClosed) {
  client_run run;
  run.closed_fds = {1};
  run.typed = "pw\nleft\npart";
  client_result r = run_shell(
      "stty -echo; read line; stty echo; echo \"[$line]\" >&2", run);
  EXPECT_EQ(r.err, "[pw]\n");
  EXPECT_EQ(r.unread, "left\npart");
  EXPECT_TRUE(r.echo_after);
}

}  // namespace
