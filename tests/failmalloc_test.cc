// Runs of the real client with the allocation-failure shim preloaded
// (failmalloc.c): one chosen allocation fails, or, in the run without a
// failure, none does. The sanitizers and wrappers bring allocators of
// their own, so these run only in the plain build and without a wrapper.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "harness.h"

#ifndef TRELLMOX_SANITIZE
namespace {

const std::string kAlice = "alice@127.0.0.1:{port}";

bool under_wrapper() { return getenv("TRELLMOX_TEST_WRAPPER") != nullptr; }

std::vector<std::string> fail_allocation(size_t size) {
  return {"LD_PRELOAD=" FAILMALLOC_LIB,
          "FAILMALLOC_SIZE=" + std::to_string(size), "FAILMALLOC_NTH=1"};
}

// Sizes no other allocation of these runs has: the authentication string
// for a 37-byte challenge, and the 41-byte hex digest.
const std::string kChallenge(37, 'c');
const std::string kAuth = "alice:" + kChallenge + ":sesame";

const scenario kShortages[] = {
    {"no memory for the auth string", {"-c", kChallenge}, {kAlice},
     "sesame\n", 8, kPromptLine, "Unable to malloc() space for auth string.\n",
     user_line("alice"), "sesame", fail_allocation(kAuth.size() + 1)},
    {"no memory for the digest", {"-c", kChallenge}, {kAlice}, "sesame\n", 8,
     kPromptLine, "Unable to malloc() space for the response digest.\n",
     user_line("alice"), "sesame", fail_allocation(41)},
    {"without a failure", {"-c", kChallenge}, {kAlice}, "sesame\n", 0,
     granted_to(), "", logs_in("alice", kAuth), "sesame",
     {"LD_PRELOAD=" FAILMALLOC_LIB}},
};

class OutOfMemory : public ::testing::TestWithParam<scenario> {};

TEST_P(OutOfMemory, EndsWithItsMessage) {
  if (under_wrapper()) GTEST_SKIP() << "the wrapper has its own allocator";
  play(GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    FailMalloc, OutOfMemory, ::testing::ValuesIn(kShortages),
    [](const ::testing::TestParamInfo<scenario> &p) {
      return test_name(p.param.name);
    });

// A run in which the 1st, 2nd, ... allocation the program makes fails,
// in turn. (The C library's own allocations are left alone: its name
// service crashes when they fail.) Each must end with a status of the
// table and, when it is not success, a message; success only with the
// server's verdict.
struct sweep_case {
  const char *name;
  bool server;                    // against a scripted server
  std::vector<std::string> args;  // {port} as in scenarios
  bool tty;
  std::vector<int> allowed;       // the last: the run without a failure
  std::string granted;
};

void PrintTo(const sweep_case &c, std::ostream *os) { *os << c.name; }

const sweep_case kSweeps[] = {
    {"Exchange", true, {"-d", "-d", "-i", "localhost", kAlice}, true,
     {1, 5, 6, 8, 0}, "OK access granted to 127.0.0.1"},
    {"CommandLine", false, {"-i", "localhost", "alice@gate"}, false,
     {1, 2, 3}, ""},
};

// nth 0: nothing fails.
client_result run_failing(const sweep_case &c, int port, int nth,
                          const std::string &log) {
  client_run run;
  for (const auto &a : c.args)
    run.args.push_back(replace_all(a, "{port}", std::to_string(port)));
  run.tty = c.tty;
  if (c.tty) run.typed = "sesame\n";
  run.env = {"LD_PRELOAD=" FAILMALLOC_LIB,
             "FAILMALLOC_NTH=" + std::to_string(nth), "FAILMALLOC_PROGRAM=1",
             "FAILMALLOC_LOG=" + log};
  return run_client(run);
}

void check_ends_cleanly(const sweep_case &c, const client_result &r) {
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.signal, 0);
  EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), r.status),
            c.allowed.end())
      << r.status;
  if (r.status == 0) {
    EXPECT_NE(r.out.find(c.granted), std::string::npos);
  } else {
    EXPECT_TRUE(!r.err.empty() || r.out.find("Server") != std::string::npos);
  }
  if (c.tty) {
    EXPECT_TRUE(r.echo_after);
  }
}

class AllocationFailure : public ::testing::TestWithParam<sweep_case> {
 protected:
  void SetUp() override {
    if (under_wrapper()) GTEST_SKIP() << "the wrapper has its own allocator";
    ASSERT_FALSE(log_.path().empty());
    if (GetParam().server) {
      server_ = std::make_unique<permit_server>(
          std::vector<std::string>{"-n", "1000"});
      ASSERT_GT(server_->port(), 0);
    }
  }
  int port() const { return server_ ? server_->port() : 0; }
  temp_file log_{"trellmox-failmalloc"};
  std::unique_ptr<permit_server> server_;
};

TEST_P(AllocationFailure, EachEndsCleanly) {
  const sweep_case &c = GetParam();
  for (int nth = 1; nth < 1000; nth++) {
    SCOPED_TRACE("allocation " + std::to_string(nth));
    client_result r = run_failing(c, port(), nth, log_.path());
    check_ends_cleanly(c, r);
    if (HasFatalFailure()) return;
    if (read_file(log_.path()) == "none\n") {
      EXPECT_EQ(r.status, c.allowed.back()) << "the run with no failure";
      return;
    }
  }
  FAIL() << "allocations never ran out";
}

TEST_P(AllocationFailure, RunWithoutAFailure) {
  const sweep_case &c = GetParam();
  client_result r = run_failing(c, port(), 0, log_.path());
  EXPECT_EQ(read_file(log_.path()), "none\n") << "the shim ran";
  check_ends_cleanly(c, r);
  EXPECT_EQ(r.status, c.allowed.back());
}

INSTANTIATE_TEST_SUITE_P(
    FailMalloc, AllocationFailure, ::testing::ValuesIn(kSweeps),
    [](const ::testing::TestParamInfo<sweep_case> &p) {
      return std::string(p.param.name);
    });

}  // namespace
#endif
