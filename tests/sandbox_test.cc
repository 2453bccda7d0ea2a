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
  bool for_sanitizer = false;  // The sanitizer build's filter allows it.
};

// Some rows cannot run under valgrind: it cannot go on after an execve
// that failed, kills the client at an int 0x80, answers x32 numbers,
// clone3 and the pidfd calls itself, checks setns's descriptor itself,
// and warns on standard error of requests it does not know; and its
// filter allows open, for the files valgrind writes.
// The sanitizer build's filter allows what its leak checker needs at
// exit, so there those rows are not tried.
const sandbox_row kRows[] = {
    {"ioctl_tiocsti", EPERM, false},
    {"ioctl_tioclinux", EPERM, true},
    {"ioctl_tiocspgrp", EPERM, true},
#if defined(__LP64__)
    {"ioctl_tiocsti_high_bits", EPERM, false},
    {"ioctl_tioclinux_high_bits", EPERM, false},
    {"ioctl_tiocspgrp_high_bits", EPERM, false},
#endif
    {"execve", EPERM, false},
    {"execveat", EPERM, false},
    {"socket", EPERM, true},
    {"connect", EPERM, true},
    {"socketpair", EPERM, true},
#ifdef SYS_socketcall
    {"socketcall_socket", EPERM, true},
    {"socketcall_connect", EPERM, true},
#endif
    {"io_uring_setup", EPERM, true},
    {"io_uring_enter", EPERM, true},
    {"io_uring_register", EPERM, true},
    {"memfd_create", EPERM, true},
    {"ptrace", EPERM, true, true},
    {"process_vm_writev", EPERM, true},
    {"pidfd_open", EPERM, false},
    {"pidfd_getfd", EPERM, false},
#ifdef SYS_open
    {"open_for_writing", EPERM, false, true},
#endif
    {"openat_for_writing", EPERM, false, true},
#ifdef SYS_fork
    {"fork", EPERM, true},
#endif
    {"clone", EPERM, true, true},
    {"clone3", EPERM, false},
    {"unshare", EPERM, true},
    {"setns", EPERM, false},
    {"kill_parent", EPERM, true},
    {"prctl_set_dumpable", EPERM, true, true},
#if defined(__x86_64__) && !defined(__ILP32__)
    {"i386_getpid", EPERM, false},
    {"x32_getpid", EPERM, false},
#endif
    // These are allowed: the answer is the kernel's.
    {"ioctl_tcgets", EBADF, true},
    {"ioctl_tiocgwinsz", EBADF, true},
    {"kill_self", 0, true},
    {"tgkill_self", 0, true},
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

bool tried_here(const sandbox_row &row) {
#ifdef TRELLMOX_SANITIZE
  if (row.for_sanitizer) return false;
#endif
  return !under_wrapper() || row.under_valgrind;
}

TEST(Sandbox, RefusesEachCallAfterConnect) {
  std::vector<std::string> calls;
  std::vector<std::string> untold;
  for (const sandbox_row &row : kRows) {
    if (!tried_here(row)) continue;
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
  // No new privileges first, which root does not need for a filter but
  // every other user does; then the filter itself (mode 2).
  EXPECT_EQ(t.report["no_new_privs"], 1);
  EXPECT_EQ(t.report["seccomp"], 2);
  for (const sandbox_row &row : kRows) {
    if (!tried_here(row)) continue;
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
#ifdef TRELLMOX_SANITIZE
  GTEST_SKIP() << "the sanitizer build's filter allows ptrace, open, openat, "
                  "clone and prctl for its leak checker, so they are not tried";
#endif
  if (under_wrapper())
    GTEST_SKIP() << "under valgrind, execve, execveat, clone3, the pidfd "
                    "calls, setns, open, the other ABIs and requests with "
                    "high bits are not tried, nor TIOCSTI";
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
  EXPECT_EQ(t.report["seccomp"], 0);
}

}  // namespace
