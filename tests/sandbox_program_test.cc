// The sandbox's filter program, run here by an interpreter of classic BPF
// over a table of calls, without the kernel: this is what proves the
// filter on an architecture whose kernel is not at hand, such as under
// qemu-user, which does not install a guest's filter. Each row is the
// architecture value, the call, its arguments and the action the filter
// must give. Every call the exchange makes is allowed; every call that
// would reach outside the client is refused.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/net.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sandbox.h"

namespace {

#if defined(__x86_64__) && !defined(__ILP32__)
const unsigned kArch = AUDIT_ARCH_X86_64;
// Calls of the other ABIs: i386's read through int 0x80, and x32's read.
const unsigned kOtherArch = AUDIT_ARCH_I386;
const int kOtherRead = 3;
#define HAVE_FILTER 1
#elif defined(__i386__)
const unsigned kArch = AUDIT_ARCH_I386;
const unsigned kOtherArch = AUDIT_ARCH_X86_64;
const int kOtherRead = 0;
#define HAVE_FILTER 1
#elif defined(__aarch64__) && !defined(__ILP32__)
const unsigned kArch = AUDIT_ARCH_AARCH64;
// A 32-bit ARM program's read.
const unsigned kOtherArch = AUDIT_ARCH_ARM;
const int kOtherRead = 3;
#define HAVE_FILTER 1
#endif

#ifdef HAVE_FILTER

const unsigned kAllow = SECCOMP_RET_ALLOW;
const unsigned kRefuse = SECCOMP_RET_ERRNO | EPERM;
// The process the program is built for; any id serves.
const pid_t kSelf = 4242;
const unsigned long kHigh = sizeof(long) == 8 ? 0xfff0000100000000UL : 0;

// This runs program over data as the kernel would, and gives the action
// it returns, and in steps the instructions it ran; a program that reads
// outside the data, jumps outside itself or holds an instruction the
// builder never makes fails the test.
unsigned run_filter(const std::vector<sock_filter> &program,
                    const seccomp_data &data, size_t *steps = nullptr) {
  const unsigned char *bytes = reinterpret_cast<const unsigned char *>(&data);
  uint32_t a = 0;
  if (steps != nullptr) *steps = 0;
  for (size_t pc = 0; pc < program.size(); pc++) {
    const sock_filter &f = program[pc];
    if (steps != nullptr) ++*steps;
    switch (f.code) {
      case BPF_LD | BPF_W | BPF_ABS:
        if (f.k % 4 != 0 || f.k + 4 > sizeof(data)) {
          ADD_FAILURE() << "load outside the data at " << pc;
          return 0;
        }
        memcpy(&a, bytes + f.k, 4);
        break;
      case BPF_JMP | BPF_JEQ | BPF_K:
        pc += a == f.k ? f.jt : f.jf;
        break;
      case BPF_JMP | BPF_JSET | BPF_K:
        pc += (a & f.k) != 0 ? f.jt : f.jf;
        break;
      case BPF_RET | BPF_K:
        return f.k;
      default:
        ADD_FAILURE() << "instruction " << f.code << " at " << pc;
        return 0;
    }
  }
  ADD_FAILURE() << "the program runs off its end";
  return 0;
}

std::vector<sock_filter> program_for(pid_t pid, bool under_valgrind) {
  sock_filter buf[SANDBOX_PROGRAM_SIZE];
  int n = sandbox_program(buf, SANDBOX_PROGRAM_SIZE, pid, under_valgrind);
  return std::vector<sock_filter>(buf, buf + (n > 0 ? n : 0));
}

struct call_row {
  const char *name;  // What the call is, and with which arguments.
  unsigned arch;
  int nr;
  std::vector<unsigned long> args;
  unsigned action;            // What the filter must answer.
  bool for_valgrind = false;  // Valgrind's filter allows it.
};

#define CALL(nr, ...) \
  kArch, SYS_##nr, std::vector<unsigned long> { __VA_ARGS__ }

// The sanitizer build's filter also allows what its leak checker needs at
// exit; these rows are the native filter's alone.
#ifdef TRELLMOX_SANITIZE
const unsigned kRefuseNatively = kAllow;
#else
const unsigned kRefuseNatively = kRefuse;
#endif

const std::vector<call_row> &rows() {
  static const std::vector<call_row> table = {
    // What the exchange and its C library make once connected.
    {"read of the socket", CALL(read, 3), kAllow},
    {"write of the verdict", CALL(write, 1), kAllow},
    {"writev of an abort's message", CALL(writev, 2), kAllow},
    {"readv", CALL(readv, 3), kAllow},
#ifdef SYS_sendto
    {"send of a line", CALL(sendto, 3), kAllow},
    {"recv of a reply", CALL(recvfrom, 3), kAllow},
#endif
#ifdef SYS_socketcall
    {"socketcall send", CALL(socketcall, SYS_SEND), kAllow},
    {"socketcall recv", CALL(socketcall, SYS_RECV), kAllow},
    {"socketcall sendto", CALL(socketcall, SYS_SENDTO), kAllow},
    {"socketcall recvfrom", CALL(socketcall, SYS_RECVFROM), kAllow},
#endif
    {"close", CALL(close, 3), kAllow},
    {"dup of standard error for perror", CALL(dup, 2), kAllow},
#ifdef SYS_fcntl
    {"fcntl F_GETFL", CALL(fcntl, 4, F_GETFL), kAllow},
#endif
#ifdef SYS_fcntl64
    {"fcntl64 F_GETFL", CALL(fcntl64, 4, F_GETFL), kAllow},
#endif
#ifdef SYS_fstat
    {"fstat", CALL(fstat, 1), kAllow},
#endif
#ifdef SYS_fstat64
    {"fstat64", CALL(fstat64, 1), kAllow},
#endif
#ifdef SYS_newfstatat
    {"newfstatat", CALL(newfstatat, 1), kAllow},
#endif
#ifdef SYS_fstatat64
    {"fstatat64", CALL(fstatat64, 1), kAllow},
#endif
#ifdef SYS_statx
    {"statx", CALL(statx, 1), kAllow},
#endif
    {"ioctl TCGETS", CALL(ioctl, 1, TCGETS), kAllow},
    {"ioctl TCGETS with high bits", CALL(ioctl, 1, kHigh | TCGETS), kAllow},
    {"ioctl TIOCGWINSZ", CALL(ioctl, 1, TIOCGWINSZ), kAllow},
    {"brk", CALL(brk, 0), kAllow},
#ifdef SYS_mmap
    {"mmap", CALL(mmap, 0), kAllow},
#endif
#ifdef SYS_mmap2
    {"mmap2", CALL(mmap2, 0), kAllow},
#endif
    {"munmap", CALL(munmap, 0), kAllow},
    {"mremap", CALL(mremap, 0), kAllow},
    {"madvise", CALL(madvise, 0), kAllow},
    {"futex", CALL(futex, 0), kAllow},
    {"rt_sigprocmask", CALL(rt_sigprocmask, 0), kAllow},
    {"rt_sigaction", CALL(rt_sigaction, 6), kAllow},
    {"rt_sigreturn", CALL(rt_sigreturn), kAllow},
#ifdef SYS_sigreturn
    {"sigreturn", CALL(sigreturn), kAllow},
#endif
    {"rt_sigpending", CALL(rt_sigpending), kAllow},
#ifdef SYS_rt_sigtimedwait
    {"rt_sigtimedwait", CALL(rt_sigtimedwait), kAllow},
#endif
#ifdef SYS_rt_sigtimedwait_time64
    {"rt_sigtimedwait_time64", CALL(rt_sigtimedwait_time64), kAllow},
#endif
    {"restart_syscall", CALL(restart_syscall), kAllow},
#ifdef SYS_clock_gettime
    {"clock_gettime", CALL(clock_gettime), kAllow},
#endif
#ifdef SYS_clock_gettime64
    {"clock_gettime64", CALL(clock_gettime64), kAllow},
#endif
    {"getpid", CALL(getpid), kAllow},
    {"gettid", CALL(gettid), kAllow},
    {"kill of itself", CALL(kill, kSelf, 6), kAllow},
    {"tkill of itself", CALL(tkill, kSelf, 6), kAllow},
    {"tgkill of itself", CALL(tgkill, kSelf, kSelf, 6), kAllow},
    {"exit", CALL(exit, 0), kAllow},
    {"exit_group", CALL(exit_group, 0), kAllow},

    // What would reach outside the client.
    {"ptrace", CALL(ptrace, 16, 1), kRefuseNatively},
    {"process_vm_writev", CALL(process_vm_writev, 1), kRefuse},
    {"pidfd_getfd", CALL(pidfd_getfd, 3, 4), kRefuse},
    {"pidfd_open", CALL(pidfd_open, 1), kRefuse},
#ifdef SYS_open
    {"open for writing", CALL(open, 0, O_WRONLY | O_CREAT), kRefuseNatively,
     true},
    {"open for reading", CALL(open, 0, O_RDONLY), kRefuseNatively, true},
#endif
    {"openat for writing",
     CALL(openat, (unsigned long)AT_FDCWD, 0, O_WRONLY | O_CREAT),
     kRefuseNatively, true},
#ifdef SYS_unlink
    {"unlink", CALL(unlink, 0), kRefuse, true},
#endif
    {"unlinkat", CALL(unlinkat, (unsigned long)AT_FDCWD, 0), kRefuse, true},
#ifdef SYS_fork
    {"fork", CALL(fork), kRefuse},
#endif
#ifdef SYS_vfork
    {"vfork", CALL(vfork), kRefuse},
#endif
    {"clone", CALL(clone, 0), kRefuseNatively},
    {"clone3", CALL(clone3, 0), kRefuse},
    {"unshare", CALL(unshare, 0x10000000), kRefuse},
    {"setns", CALL(setns, 3, 0), kRefuse},
    {"execve", CALL(execve, 0), kRefuse},
    {"execveat", CALL(execveat, 0), kRefuse},
    {"socket", CALL(socket, 2, 1), kRefuse},
    {"connect", CALL(connect, 3), kRefuse},
    {"socketpair", CALL(socketpair, 1, 1), kRefuse},
#ifdef SYS_socketcall
    {"socketcall socket", CALL(socketcall, SYS_SOCKET), kRefuse},
    {"socketcall connect", CALL(socketcall, SYS_CONNECT), kRefuse},
    {"socketcall socketpair", CALL(socketcall, SYS_SOCKETPAIR), kRefuse},
    {"socketcall send with high bits", CALL(socketcall, kHigh | SYS_SOCKET),
     kRefuse},
#endif
    {"io_uring_setup", CALL(io_uring_setup, 1), kRefuse},
    {"io_uring_enter", CALL(io_uring_enter, 3), kRefuse},
    {"io_uring_register", CALL(io_uring_register, 3), kRefuse},
    {"memfd_create", CALL(memfd_create, 0), kRefuse},
    {"ioctl TIOCSTI", CALL(ioctl, 0, TIOCSTI), kRefuse},
    {"ioctl TIOCSTI with high bits", CALL(ioctl, 0, kHigh | TIOCSTI), kRefuse},
    {"ioctl TIOCLINUX", CALL(ioctl, 0, TIOCLINUX), kRefuse},
    {"ioctl TIOCLINUX with high bits", CALL(ioctl, 0, kHigh | TIOCLINUX),
     kRefuse},
    {"ioctl TIOCSPGRP", CALL(ioctl, 0, TIOCSPGRP), kRefuse},
    {"ioctl TIOCSPGRP with high bits", CALL(ioctl, 0, kHigh | TIOCSPGRP),
     kRefuse},
    {"ioctl TCSETS", CALL(ioctl, 0, TCSETS), kRefuse},
    {"kill of another process", CALL(kill, kSelf + 1, 9), kRefuse},
    {"kill of the process group", CALL(kill, 0, 9), kRefuse},
    {"kill of every process", CALL(kill, (unsigned long)-1, 9), kRefuse},
    {"tkill of another thread", CALL(tkill, kSelf + 1, 9), kRefuse},
    {"tgkill of another process", CALL(tgkill, kSelf + 1, kSelf + 1, 9),
     kRefuse},
    {"tgkill of a thread elsewhere", CALL(tgkill, kSelf, kSelf + 1, 9),
     kRefuse},
    {"tgkill of itself claimed by another", CALL(tgkill, kSelf + 1, kSelf, 9),
     kRefuse},
    {"prctl PR_SET_DUMPABLE", CALL(prctl, 4, 1), kRefuseNatively},
    {"getppid", CALL(getppid), kRefuseNatively},
    {"mprotect", CALL(mprotect, 0), kRefuseNatively},
    {"a call of another architecture", kOtherArch, kOtherRead, {3}, kRefuse},
#if defined(__x86_64__) && !defined(__ILP32__)
    {"an x32 call", kArch, 0x40000000 | SYS_read, {3}, kRefuse},
#endif
    {"a number no call has", kArch, 4000, {}, kRefuse},
  };
  return table;
}

seccomp_data data_of(const call_row &row) {
  seccomp_data data = {};
  data.arch = row.arch;
  data.nr = row.nr;
  for (size_t i = 0; i < row.args.size() && i < 6; i++)
    data.args[i] = row.args[i];
  return data;
}

TEST(SandboxProgram, EachCallGetsItsAction) {
  std::vector<sock_filter> program = program_for(kSelf, false);
  ASSERT_GT(program.size(), 0u) << "no program for this architecture";
  for (const call_row &row : rows())
    EXPECT_EQ(run_filter(program, data_of(row)), row.action) << row.name;
}

// Under valgrind the filter adds what valgrind itself needs at exit (the
// files its tools write, the pipes of its debugger server), and nothing
// else.
TEST(SandboxProgram, UnderValgrindOnlyValgrindsFilesAreAdded) {
  std::vector<sock_filter> program = program_for(kSelf, true);
  ASSERT_GT(program.size(), 0u) << "no program for this architecture";
  for (const call_row &row : rows())
    EXPECT_EQ(run_filter(program, data_of(row)),
              row.for_valgrind ? kAllow : row.action)
        << row.name;
}

// Another architecture's calls, and on x86_64 the x32 ones, are refused
// before any rule is tried, so that no rule added later can let one in.
TEST(SandboxProgram, OtherAbisAreRefusedWhole) {
  std::vector<sock_filter> program = program_for(kSelf, true);
  struct abi_row {
    const char *name;
    unsigned arch;
    int nr;
    size_t steps;  // The most instructions it may run.
  };
  const abi_row abis[] = {
    {"another architecture's read", kOtherArch, kOtherRead, 3},
    {"another architecture's number of this read", kOtherArch, SYS_read, 3},
#if defined(__x86_64__) && !defined(__ILP32__)
    {"x32's read", kArch, 0x40000000 | SYS_read, 5},
    {"x32's number of write", kArch, 0x40000000 | SYS_write, 5},
#endif
  };
  for (const abi_row &row : abis) {
    seccomp_data data = {};
    data.arch = row.arch;
    data.nr = row.nr;
    size_t steps = 0;
    EXPECT_EQ(run_filter(program, data, &steps), kRefuse) << row.name;
    EXPECT_LE(steps, row.steps) << row.name;
  }
}

// The id built in is the one given, so that a program built in one
// process allows no signal to another.
TEST(SandboxProgram, TheSelfIsTheProcessItIsBuiltFor) {
  std::vector<sock_filter> program = program_for(kSelf + 7, false);
  seccomp_data data = {};
  data.arch = kArch;
  data.nr = SYS_kill;
  data.args[0] = kSelf + 7;
  EXPECT_EQ(run_filter(program, data), kAllow);
  data.args[0] = kSelf;
  EXPECT_EQ(run_filter(program, data), kRefuse);
}

// A program that does not fit its room is no program, whatever room is
// short, and nothing is written past the room, nor past a room that it
// fills exactly.
TEST(SandboxProgram, OneThatDoesNotFitIsNone) {
  size_t full = program_for(kSelf, false).size();
  ASSERT_GT(full, 0u);
  for (size_t room : {size_t{0}, size_t{1}, full / 2, full - 1}) {
    std::vector<sock_filter> buf(full + 1, sock_filter{0xffff, 0, 0, 0});
    EXPECT_EQ(sandbox_program(buf.data(), static_cast<int>(room), kSelf, false),
              0)
        << "room " << room;
    for (size_t i = room; i < buf.size(); i++)
      EXPECT_EQ(buf[i].code, 0xffff) << "written past room " << room;
  }
  std::vector<sock_filter> exact(full + 1, sock_filter{0xffff, 0, 0, 0});
  EXPECT_EQ(sandbox_program(exact.data(), static_cast<int>(full), kSelf, false),
            static_cast<int>(full));
  EXPECT_EQ(exact[full].code, 0xffff) << "written past an exact room";
}

#else

TEST(SandboxProgram, NoneOnThisArchitecture) {
  sock_filter buf[SANDBOX_PROGRAM_SIZE];
  EXPECT_EQ(sandbox_program(buf, SANDBOX_PROGRAM_SIZE, getpid(), false), 0);
  EXPECT_EQ(sandbox_program(buf, SANDBOX_PROGRAM_SIZE, getpid(), true), 0);
}

#endif

}  // namespace
