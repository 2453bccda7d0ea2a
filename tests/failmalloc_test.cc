// These tests run the real client with the allocation-failure shim
// (failmalloc.c) preloaded, so that one chosen allocation fails, or, in
// the run without a failure, none does. The sanitizers and wrappers bring
// allocators of their own, so these tests run only in the plain build and
// without a wrapper.
#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "client_runner.h"
#include "libc.h"
#include "scenario.h"
#include "server.h"
#include "wire.h"

#ifndef TRELLMOX_SANITIZE
namespace {

// In each run the 1st, 2nd, ... allocation the program makes fails, in
// turn. The C library's own allocations are left alone, because its name
// service crashes when they fail. Each run must end as the program's own
// order of allocations says: with its status, its message on standard
// error, and the last line of standard output. With the trace on, each
// line the client sends shows before it goes, so that last line also
// tells what was sent.
struct run_end {
  const char *allocation;  // This says what the program allocates there.
  int status = -1;
  std::string err = "", last_out = "";
};

struct sweep_case {
  const char *name;
  bool server = false;                 // A scripted server is run.
  std::vector<std::string> args = {};  // {port} is as in scenarios.
  bool tty = false;
  std::vector<run_end> ends = {};  // The last has no failure.
};

void PrintTo(const sweep_case &c, std::ostream *os) { *os << c.name; }

const std::string kClosed = "Server closed connection instead of responding\n";
const std::string kNoDigest =
    "Unable to malloc() space for the response digest.\n";
const std::string kNoUser = "Unable to malloc() space for user string.\n";
const std::string kNoResolve = "Cannot resolve 'localhost' to an IP address\n";
const std::string kAuthTrace = "DEBUG: Auth string is: '" + kUser +
                               ":127.0.0.1:" + kChallenge + ":********'\n";
const std::string kAuthTraceMD5 =
    "DEBUG: Auth string is: '" + kUser + ":" + kChallenge + ":********'\n";

const sweep_case kSweeps[] = {
    {.name = "Exchange",
     .server = true,
     .args = {"-d", "-d", "-i", "localhost", kAlice},
     .tty = true,
     .ends = {{.allocation = "the user name", .status = 1, .err = kNoUser},
              {.allocation = "the alternate address's text",
               .status = 1,
               .err = kNoResolve},
              {.allocation = "the challenge's copy",
               .status = 6,
               .last_out = kClosed},
              {.allocation = "the auth string",
               .status = 8,
               .err = "Unable to malloc() space for auth string.\n",
               .last_out = "DEBUG: Received: 'AUTH " + kChallenge + "'\n"},
              {.allocation = "the digest's bytes",
               .status = 8,
               .err = kNoDigest,
               .last_out = kAuthTrace},
              {.allocation = "the digest's hex text",
               .status = 8,
               .err = kNoDigest,
               .last_out = kAuthTrace},
              {.allocation = "the verdict's copy",
               .status = 6,
               .last_out = kClosed},
              {.allocation = "none",
               .status = 0,
               .last_out = "OK access granted to 127.0.0.1\n"}}},
    // The MD5 answer allocates its digest in code of its own.
    {.name = "ExchangeMD5",
     .server = true,
     .args = {"-1", "-d", "-d", kAlice},
     .tty = true,
     .ends = {{.allocation = "the user name", .status = 1, .err = kNoUser},
              {.allocation = "the challenge's copy",
               .status = 6,
               .last_out = kClosed},
              {.allocation = "the auth string",
               .status = 8,
               .err = "Unable to malloc() space for auth string.\n",
               .last_out = "DEBUG: Received: 'AUTH " + kChallenge + "'\n"},
              {.allocation = "the digest's bytes",
               .status = 8,
               .err = kNoDigest,
               .last_out = kAuthTraceMD5},
              {.allocation = "the digest's hex text",
               .status = 8,
               .err = kNoDigest,
               .last_out = kAuthTraceMD5},
              {.allocation = "the verdict's copy",
               .status = 6,
               .last_out = kClosed},
              {.allocation = "none",
               .status = 0,
               .last_out = "OK access granted to 127.0.0.1\n"}}},
    {.name = "CommandLine",
     .args = {"-i", "localhost", kUser + "@gate"},
     .ends = {{.allocation = "the user name", .status = 1, .err = kNoUser},
              {.allocation = "the alternate address's text",
               .status = 1,
               .err = kNoResolve},
              {.allocation = "none", .status = 3, .err = not_a_terminal()}}},
};

// With nth 0, nothing fails.
client_result run_failing(const sweep_case &c, int port, int nth,
                          const std::string &log) {
  client_run run;
  for (const auto &a : c.args)
    run.args.push_back(replace_all(a, "{port}", std::to_string(port)));
  run.tty = c.tty;
  if (c.tty) run.typed = kPassword + "\n";
  run.env = {"LD_PRELOAD=" + shim_library("failmalloc"),
             "FAILMALLOC_NTH=" + std::to_string(nth), "FAILMALLOC_PROGRAM=1",
             "FAILMALLOC_LOG=" + log};
  return run_client(run);
}

std::string last_line(const std::string &text) {
  size_t end = text.size() > 1 ? text.rfind('\n', text.size() - 2) : text.npos;
  return end == text.npos ? text : text.substr(end + 1);
}

void check_ends_as(const sweep_case &c, const run_end &end,
                   const client_result &r) {
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, end.status);
  EXPECT_EQ(r.err, end.err);
  EXPECT_EQ(last_line(r.out), end.last_out);
  if (c.tty) check_never_shown(r, kPassword);
}

class AllocationFailure : public ::testing::TestWithParam<sweep_case> {
 protected:
  void SetUp() override {
    if (under_wrapper()) GTEST_SKIP() << "the wrapper has its own allocator";
    ASSERT_FALSE(log_.path().empty());
    if (GetParam().server) {
      server_ = std::make_unique<permit_server>(
          std::vector<std::string>{"-n", "1000", "-c", kChallenge});
      ASSERT_GT(server_->port(), 0);
    }
  }
  int port() const { return server_ ? server_->port() : 0; }
  temp_file log_{"trellmox-failmalloc"};
  std::unique_ptr<permit_server> server_;
};

TEST_P(AllocationFailure, EachEndsCleanly) {
  const sweep_case &c = GetParam();
  for (size_t nth = 1; nth < c.ends.size(); nth++) {
    SCOPED_TRACE("allocation " + std::to_string(nth) + ", " +
                 c.ends[nth - 1].allocation);
    client_result r =
        run_failing(c, port(), static_cast<int>(nth), log_.path());
    EXPECT_EQ(read_file(log_.path()), "injected\n");
    check_ends_as(c, c.ends[nth - 1], r);
    if (HasFatalFailure()) return;
  }
  client_result r =
      run_failing(c, port(), static_cast<int>(c.ends.size()), log_.path());
  EXPECT_EQ(read_file(log_.path()), "none\n") << "no allocation is left";
  check_ends_as(c, c.ends.back(), r);
}

TEST_P(AllocationFailure, RunWithoutAFailure) {
  const sweep_case &c = GetParam();
  client_result r = run_failing(c, port(), 0, log_.path());
  EXPECT_EQ(read_file(log_.path()), "none\n") << "the shim ran";
  check_ends_as(c, c.ends.back(), r);
}

INSTANTIATE_TEST_SUITE_P(FailMalloc, AllocationFailure,
                         ::testing::ValuesIn(kSweeps),
                         [](const ::testing::TestParamInfo<sweep_case> &p) {
                           return std::string(p.param.name);
                         });

}  // namespace
#endif
