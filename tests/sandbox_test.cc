// A preload shim tries the client's sandbox from inside the client once
// the first reply has been read. Each call the sandbox refuses must fail
// with EPERM, the calls it allows must still work, and the exchange must
// go on to its verdict. A filter that cannot be installed is reported at
// -d and stops nothing.
#include <errno.h>
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "client_runner.h"
#include "in_process.h"
#include "libc.h"
#include "server.h"
#include "shims/sandbox_calls.h"
#include "wire.h"

namespace {

struct sandbox_row {
  const char *call;     // sandbox_calls.h names the call so.
  int in_sandbox;       // This is its errno in the sandbox, 0 for success.
  bool under_valgrind;  // Valgrind makes the call the kernel's way.
};

// Some rows cannot run under valgrind: it cannot go on after an execve
// that failed, kills the client at an int 0x80, answers x32 numbers
// itself, and warns on standard error of TIOCSTI, a request it does not
// know.
const sandbox_row kRows[] = {
    {"ioctl_tiocsti", EPERM, false},
    {"ioctl_tiocsti_high_bits", EPERM, false},
    {"ioctl_tioclinux", EPERM, true},
    {"execve", EPERM, false},
    {"execveat", EPERM, false},
    {"socket", EPERM, true},
    {"connect", EPERM, true},
    {"io_uring_setup", EPERM, true},
    {"io_uring_enter", EPERM, true},
    {"io_uring_register", EPERM, true},
    {"i386_getpid", EPERM, false},
    {"x32_getpid", EPERM, false},
    {"ioctl_tiocgwinsz", EBADF, true},
    {"getpid", 0, true},
};

// The shim reports each call's errno by the call's name.
std::map<std::string, int> read_report(const std::string &path) {
  std::map<std::string, int> got;
  std::istringstream lines(read_file(path));
  std::string name;
  int err;
  while (lines >> name >> err) got[name] = err;
  return got;
}

struct tried {
  client_result r;
  std::string wire;
  std::map<std::string, int> report;
  int port = 0;
};

tried run_with_shim(const std::vector<std::string> &calls,
                    const std::vector<std::string> &args,
                    const std::vector<std::string> &env) {
  temp_file report("trysandbox");
  permit_server server({"-c", kChallenge});
  tried t;
  if (report.path().empty() || server.port() <= 0) {
    ADD_FAILURE() << "no report file or no server";
    return t;
  }
  t.port = server.port();
  std::string names;
  for (const std::string &call : calls) names += call + " ";
  client_run run = alice_at(server.port());
  run.args.insert(run.args.begin(), args.begin(), args.end());
  run.env = {"LD_PRELOAD=" + shim_library("trysandbox"),
             "ASAN_OPTIONS=verify_asan_link_order=0",
             "TRYSANDBOX_CALLS=" + names, "TRYSANDBOX_REPORT=" + report.path()};
  run.env.insert(run.env.end(), env.begin(), env.end());
  run.typed = kPassword + "\n";
  t.r = run_client(run);
  t.wire = server.stop();
  t.report = read_report(report.path());
  return t;
}

TEST(Sandbox, RefusesEachCallAfterConnect) {
  std::vector<std::string> calls;
  std::vector<std::string> untold;
  for (const sandbox_row &row : kRows) {
    if (under_wrapper() && !row.under_valgrind) continue;
    calls.push_back(row.call);
    // The call is made here, outside any sandbox too, because a refused
    // call that fails alike here cannot show the filter at work.
    if (row.in_sandbox == EPERM && sandbox_try(row.call) == EPERM)
      untold.push_back(row.call);
  }
  tried t = run_with_shim(calls, {}, {});
  EXPECT_EQ(t.wire, logs_in(kUser, auth()));
  EXPECT_EQ(t.r.status, 0);
  EXPECT_EQ(t.r.out, granted_to());
  EXPECT_EQ(t.r.err, "");
  for (const sandbox_row &row : kRows) {
    if (under_wrapper() && !row.under_valgrind) continue;
    SCOPED_TRACE(row.call);
    ASSERT_EQ(t.report.count(row.call), 1u) << "the shim did not try it";
    EXPECT_EQ(t.report[row.call], row.in_sandbox)
        << strerror(t.report[row.call]);
  }
  check_never_shown(t.r, kPassword);
  if (!untold.empty()) {
    std::string names;
    for (const std::string &call : untold) names += " " + call;
    GTEST_SKIP() << "these calls fail here without a sandbox too, so their "
                    "rows show nothing:"
                 << names;
  }
  if (under_wrapper())
    GTEST_SKIP() << "under valgrind, execve, execveat, the other ABIs "
                    "are not tried, nor TIOCSTI";
}

// When the filter is refused, as by a kernel without seccomp, the client
// must say so in one trace line, and every call must work as without a
// sandbox.
TEST(Sandbox, AFilterThatCannotBeInstalledIsSaidAtDebugAndNotFatal) {
  tried t = run_with_shim({"socket", "connect"}, {"-d"},
                          {"TRYSANDBOX_REFUSE_FILTER=1"});
  EXPECT_EQ(t.wire, logs_in(kUser, auth()));
  EXPECT_EQ(t.r.status, 0);
  EXPECT_EQ(
      t.r.out,
      after_prompt("DEBUG: Connecting to 127.0.0.1:" + std::to_string(t.port) +
                   "\n"
                   "DEBUG: No sandbox: Invalid argument\n"
                   "DEBUG: Sending '" +
                   user_line(kUser) +
                   "'\n"
                   "DEBUG: Received: 'AUTH " +
                   kChallenge +
                   "'\n"
                   "DEBUG: Sending '" +
                   permit(auth()) +
                   "'\n"
                   "DEBUG: Received: 'OK access granted to "
                   "127.0.0.1'\nOK access granted to 127.0.0.1\n"));
  EXPECT_EQ(t.r.err, "");
  EXPECT_EQ(t.report["socket"], 0);
  EXPECT_EQ(t.report["connect"], EBADF);
}

}  // namespace
